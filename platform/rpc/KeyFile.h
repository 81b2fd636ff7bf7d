#pragma once

#include <QByteArray>
#include <QString>

namespace rpc {

// An access key is 32 random bytes, kept in its file as 64 hexadecimal digits (a final
// line break is allowed). The file must be a regular file that only its owner can read
// or write (0600 or stricter). Keys are never logged or shown.

// The key file to use: the option's value if given, else $FERNOL_KEY_FILE, else empty.
QString keyFilePath(const QString& optionValue = {});

// Reads and checks a key file; throws ERpcError with a one-line reason.
QByteArray readKeyFile(const QString& path);

// Creates a new key file with a fresh key (mode 0600, never overwriting) and returns the
// line to print: where it wrote, never the key. Throws ERpcError on failure.
QString writeNewKeyFile(const QString& path);

// The mode check alone, for a file's permission bits: an empty text when acceptable.
QString keyFileModeProblem(const QString& path, unsigned mode);

} // namespace rpc

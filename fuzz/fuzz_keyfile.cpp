// The key-file reader on a 0600 file holding the input: it gives a key of 32 bytes, the
// file's digits, or refuses the file with a reason.
#include "FuzzCheck.h"

#include "KeyFile.h"
#include "RpcError.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const QTemporaryDir dir;
    static const QString path = dir.filePath(QStringLiteral("access.key"));
    static const bool made = [] {
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    }();
    FUZZ_CHECK(made);
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    QFile file(path);
    FUZZ_CHECK(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    FUZZ_CHECK(file.write(text) == text.size());
    file.close();
    try {
        const QByteArray key = rpc::readKeyFile(path);
        FUZZ_CHECK(key.size() == 32);
        FUZZ_CHECK(text.trimmed().toLower() == key.toHex());
    } catch (const rpc::ERpcError& error) {
        FUZZ_CHECK(error.what()[0] != '\0');
    }
    return 0;
}

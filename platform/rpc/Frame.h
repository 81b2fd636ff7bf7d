#pragma once

#include <QByteArray>
#include <QCborValue>
#include <QString>

#include <functional>

class QCborStreamWriter;
class QIODevice;

namespace rpc {

// Largest frame body, in bytes, sent or accepted. A 425 x 305 pixel buffer is about
// 0.5 MB; this leaves room for jobs of some 16 million pixels.
inline constexpr quint32 MaxFrameBytes = 64u * 1024u * 1024u;
// Largest array data one reply carries: the frame less room for the reply's other fields.
inline constexpr quint32 MaxReplyArrayBytes = MaxFrameBytes - 4096u;

// Length prefix (4 bytes, little-endian) plus the item's CBOR bytes. Returns an empty
// array when the item is larger than MaxFrameBytes.
QByteArray encodeFrame(const QCborValue& item);

// The same frame with a body that `writeBody` writes, room for `reserve` body bytes
// made first so that a large body is not copied as the frame grows.
QByteArray encodeFrameWith(qsizetype reserve, const std::function<void(QCborStreamWriter&)>& writeBody);

struct FrameRead
{
    enum Status { Incomplete, Ready, Broken };
    Status status = Incomplete;
    QCborValue item;
    QString error; // why a Broken frame is refused
};

// Takes one whole frame from the device, or nothing while the frame is incomplete.
// A length above the limit is refused before anything is allocated; bytes that are not
// exactly one well-formed CBOR item make the frame Broken.
FrameRead readFrame(QIODevice& device);

// Decodes exactly one CBOR item; trailing bytes are an error.
FrameRead decodeFrameBody(const QByteArray& body);

} // namespace rpc

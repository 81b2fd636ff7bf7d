#include "Frame.h"

#include <QBuffer>
#include <QCborStreamReader>
#include <QCborStreamWriter>
#include <QIODevice>
#include <QtEndian>

namespace rpc {

QByteArray encodeFrame(const QCborValue& item)
{
    return encodeFrameWith(0, [&](QCborStreamWriter& writer) { item.toCbor(writer); });
}

QByteArray encodeFrameWith(qsizetype reserve, const std::function<void(QCborStreamWriter&)>& writeBody)
{
    // The body is written straight after room for its length, not joined to it later:
    // a pixel buffer is copied once less.
    QByteArray frame;
    if (reserve > 0)
        frame.reserve(reserve + 4);
    frame.resize(4);
    {
        QBuffer body(&frame);
        body.open(QIODevice::WriteOnly | QIODevice::Append);
        QCborStreamWriter writer(&body);
        writeBody(writer);
    }
    const qsizetype bodySize = frame.size() - 4;
    if (quint64(bodySize) > MaxFrameBytes)
        return {};
    qToLittleEndian<quint32>(quint32(bodySize), frame.data());
    return frame;
}

FrameRead decodeFrameBody(const QByteArray& body)
{
    QCborStreamReader reader(body);
    FrameRead result;
    result.item = QCborValue::fromCbor(reader);
    if (reader.lastError() != QCborError::NoError) {
        result.status = FrameRead::Broken;
        result.error = QStringLiteral("malformed CBOR: %1").arg(reader.lastError().toString());
    } else if (reader.currentOffset() != body.size()) {
        result.status = FrameRead::Broken;
        result.error = QStringLiteral("trailing bytes after the CBOR item");
    } else {
        result.status = FrameRead::Ready;
    }
    return result;
}

FrameRead readFrame(QIODevice& device)
{
    if (device.bytesAvailable() < 4)
        return {};
    char prefix[4];
    if (device.peek(prefix, 4) != 4)
        return {};
    const quint32 length = qFromLittleEndian<quint32>(prefix);
    if (length > MaxFrameBytes) {
        FrameRead refused;
        refused.status = FrameRead::Broken;
        refused.error = QStringLiteral("frame of %1 bytes exceeds the limit of %2").arg(length).arg(MaxFrameBytes);
        return refused;
    }
    if (device.bytesAvailable() < qint64(length) + 4)
        return {};

    // The whole frame is there, so it is read straight: a transaction would copy the
    // body once more through the device's own buffer.
    device.skip(4);
    const QByteArray body = device.read(length);
    if (body.size() != qsizetype(length)) {
        FrameRead cut;
        cut.status = FrameRead::Broken;
        cut.error = QStringLiteral("the frame ended after %1 of %2 bytes").arg(body.size()).arg(length);
        return cut;
    }
    return decodeFrameBody(body);
}

} // namespace rpc

#include "Frame.h"

#include <QCborStreamReader>
#include <QIODevice>
#include <QtEndian>

namespace rpc {

QByteArray encodeFrame(const QCborValue& item)
{
    const QByteArray body = item.toCbor();
    if (quint64(body.size()) > MaxFrameBytes)
        return {};
    QByteArray frame(4, Qt::Uninitialized);
    qToLittleEndian<quint32>(quint32(body.size()), frame.data());
    frame += body;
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

    device.startTransaction();
    device.skip(4);
    const QByteArray body = device.read(length);
    if (body.size() != qsizetype(length)) {
        device.rollbackTransaction();
        return {};
    }
    device.commitTransaction();
    return decodeFrameBody(body);
}

} // namespace rpc

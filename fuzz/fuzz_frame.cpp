// The frame reader on a stream holding the input: it takes whole frames one after the
// other and stops at an incomplete or broken one, reading nothing beyond the stream.
#include "FuzzCheck.h"

#include "Frame.h"

#include <QBuffer>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    QBuffer stream;
    stream.setData(reinterpret_cast<const char*>(data), qsizetype(size));
    stream.open(QIODevice::ReadOnly);
    for (;;) {
        const qint64 before = stream.bytesAvailable();
        const rpc::FrameRead frame = rpc::readFrame(stream);
        if (frame.status != rpc::FrameRead::Ready) {
            // Nothing of an incomplete frame is consumed: it is read again when the rest comes.
            if (frame.status == rpc::FrameRead::Incomplete)
                FUZZ_CHECK(stream.bytesAvailable() == before);
            else
                FUZZ_CHECK(!frame.error.isEmpty());
            break;
        }
        FUZZ_CHECK(stream.bytesAvailable() < before);
        // What was read can be sent again and reads back whole.
        const QByteArray again = rpc::encodeFrame(frame.item);
        FUZZ_CHECK(!again.isEmpty());
        FUZZ_CHECK(rpc::decodeFrameBody(again.mid(4)).status == rpc::FrameRead::Ready);
    }
    return 0;
}

// The message parser on one frame body: whatever it accepts, written again by our
// writer, parses to the same message.
#include "FuzzCheck.h"

#include "Frame.h"
#include "Message.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const rpc::FrameRead body = rpc::decodeFrameBody(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (body.status != rpc::FrameRead::Ready)
        return 0;
    QString error;
    const std::optional<rpc::Message> message = rpc::parseMessage(body.item, &error);
    if (!message) {
        FUZZ_CHECK(!error.isEmpty());
        return 0;
    }
    const QByteArray written = rpc::toCbor(*message).toCborValue().toCbor();
    const rpc::FrameRead reread = rpc::decodeFrameBody(written);
    FUZZ_CHECK(reread.status == rpc::FrameRead::Ready);
    const std::optional<rpc::Message> again = rpc::parseMessage(reread.item, nullptr);
    FUZZ_CHECK(again && again->index() == message->index());
    FUZZ_CHECK(rpc::toCbor(*again).toCborValue().toCbor() == written);
    return 0;
}

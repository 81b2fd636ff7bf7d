// The variant decoder on one CBOR item: a variant it accepts is carried back by the
// encoder and decodes to the same variant, bit for bit.
#include "FuzzCheck.h"

#include "Frame.h"
#include "VariantCodec.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const rpc::FrameRead item = rpc::decodeFrameBody(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (item.status != rpc::FrameRead::Ready)
        return 0;
    const rpc::DecodedVariant decoded = rpc::decodeVariant(item.item);
    if (decoded.status != rpc::DecodedVariant::Ok) {
        FUZZ_CHECK(!decoded.error.isEmpty());
        return 0;
    }
    QCborValue encoded;
    FUZZ_CHECK(rpc::encodeVariant(decoded.value, encoded) == ole::S_OK);
    const rpc::DecodedVariant again = rpc::decodeVariant(QCborValue::fromCbor(encoded.toCbor()));
    FUZZ_CHECK(again.status == rpc::DecodedVariant::Ok);
    FUZZ_CHECK(again.value == decoded.value);
    return 0;
}

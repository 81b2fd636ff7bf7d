// The job parameter block as SetAll receives it: a variant off the wire. A block that is
// read holds exactly the first 52 bytes of the array, whatever its type and bounds.
#include "FuzzCheck.h"

#include "CalcParams.h"
#include "Frame.h"
#include "VarArray.h"
#include "VariantCodec.h"

#include <cstdint>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const rpc::FrameRead item = rpc::decodeFrameBody(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (item.status != rpc::FrameRead::Ready)
        return 0;
    const rpc::DecodedVariant decoded = rpc::decodeVariant(item.item);
    if (decoded.status != rpc::DecodedVariant::Ok)
        return 0;
    CalcParams params;
    try {
        params = ReadCalcParams(decoded.value);
    } catch (const ole::EVariantError&) {
        return 0;
    }
    const ole::Variant written = WriteCalcParams(params);
    ole::VarArrayConstLockGuard from(decoded.value);
    ole::VarArrayConstLockGuard to(written);
    FUZZ_CHECK(to.size() == std::size_t(CalcParamsSize) && from.size() >= to.size());
    FUZZ_CHECK(std::memcmp(from.data(), to.data(), to.size()) == 0);
    return 0;
}

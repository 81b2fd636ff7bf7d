/*
 * Converts the nine job values to and from one byte block, so that a whole job travels in a single
 * variant. Writer and reader share the offsets below and go through LittleEndian byte by byte,
 * which makes the layout independent of struct padding and host byte order. A change to an offset
 * or a field must be made in both functions and in CalcParamsSize together.
 */
#include "CalcParams.h"

#include "LittleEndian.h"
#include "VarArray.h"

#include <string>

namespace {
// Five 4-byte integers fill bytes 0 to 19, then four 8-byte doubles start at 20, 28, 36 and 44,
// and 44 + 8 = 52 is CalcParamsSize. The doubles are not 8-byte aligned within the block, so they
// must not be read through a double pointer.
constexpr std::size_t ColStartOffset = 0;
constexpr std::size_t ColsOffset = 4;
constexpr std::size_t LinesOffset = 8;
constexpr std::size_t CurLineOffset = 12;
constexpr std::size_t IterMaxOffset = 16;
constexpr std::size_t ReStartOffset = 20;
constexpr std::size_t ImStartOffset = 28;
constexpr std::size_t ReStepOffset = 36;
constexpr std::size_t ImStepOffset = 44;
}

ole::Variant WriteCalcParams(const CalcParams& params)
{
    // Bounds are inclusive: 0 to 51 gives the 52 elements.
    ole::Variant block = ole::VarArrayCreate({0, CalcParamsSize - 1}, ole::VT_UI1);
    ole::VarArrayLockGuard access(block);
    std::uint8_t* at = access.data();
    LittleEndian::storeInt32(at + ColStartOffset, params.ColStart);
    LittleEndian::storeInt32(at + ColsOffset, params.Cols);
    LittleEndian::storeInt32(at + LinesOffset, params.Lines);
    LittleEndian::storeInt32(at + CurLineOffset, params.CurLine);
    LittleEndian::storeInt32(at + IterMaxOffset, params.IterMax);
    LittleEndian::storeDouble(at + ReStartOffset, params.ReStart);
    LittleEndian::storeDouble(at + ImStartOffset, params.ImStart);
    LittleEndian::storeDouble(at + ReStepOffset, params.ReStep);
    LittleEndian::storeDouble(at + ImStepOffset, params.ImStep);
    return block;
}

CalcParams ReadCalcParams(const ole::Variant& params)
{
    ole::VarArrayConstLockGuard access(params);
    // Checked before the first load, since the loads themselves test no length. A longer block
    // passes and its extra bytes are ignored.
    if (access.size() < static_cast<std::size_t>(CalcParamsSize))
        throw ole::EVariantError("Parameter block too short: " + std::to_string(access.size()) + " bytes, "
                                 + std::to_string(CalcParamsSize) + " needed");
    const std::uint8_t* at = access.data();
    CalcParams read;
    read.ColStart = LittleEndian::loadInt32(at + ColStartOffset);
    read.Cols = LittleEndian::loadInt32(at + ColsOffset);
    read.Lines = LittleEndian::loadInt32(at + LinesOffset);
    read.CurLine = LittleEndian::loadInt32(at + CurLineOffset);
    read.IterMax = LittleEndian::loadInt32(at + IterMaxOffset);
    read.ReStart = LittleEndian::loadDouble(at + ReStartOffset);
    read.ImStart = LittleEndian::loadDouble(at + ImStartOffset);
    read.ReStep = LittleEndian::loadDouble(at + ReStepOffset);
    read.ImStep = LittleEndian::loadDouble(at + ImStepOffset);
    return read;
}

#pragma once

#include "Variant.h"

#include <cstdint>

// The nine values of one job, as SetAll carries them in one block.
struct CalcParams {
    std::int32_t ColStart = 0;
    std::int32_t Cols = 0;
    std::int32_t Lines = 0;
    std::int32_t CurLine = 0;
    std::int32_t IterMax = 0;
    double ReStart = 0.0;
    double ImStart = 0.0;
    double ReStep = 0.0;
    double ImStep = 0.0;

    friend bool operator==(const CalcParams&, const CalcParams&) = default;
};

// Bytes of the block: five little-endian 32-bit integers (ColStart, Cols, Lines,
// CurLine, IterMax), then four little-endian doubles (ReStart, ImStart, ReStep, ImStep)
// from offset 20 on, without gaps.
inline constexpr std::int32_t CalcParamsSize = 52;

// A VT_ARRAY | VT_UI1 variant, bounds 0 to 51, holding the block.
ole::Variant WriteCalcParams(const CalcParams& params);

// Reads the block from the first 52 bytes of the array data, whatever its element type
// and bounds. EVariantError "Variant is not an array" for a variant with no array,
// "Parameter block too short: N bytes, 52 needed" for a smaller array.
CalcParams ReadCalcParams(const ole::Variant& params);

/*
 * Lists the calculator's members by slot and finds one by its number. A property's get and put
 * have separate slots but share a dispatch id: Cols is 10 and 11 by slot, 3 by id.
 */
#include "FernolServ_TLB.h"

namespace {
constexpr auto Method = ole::InvokeKind::Method;
constexpr auto Get = ole::InvokeKind::PropertyGet;
constexpr auto Put = ole::InvokeKind::PropertyPut;
}

const std::array<FernolCalcMember, 25> FernolCalcMembers = {{
    {7, 1, Method, "Shutdown"},
    {8, 2, Get, "ColStart"},
    {9, 2, Put, "ColStart"},
    {10, 3, Get, "Cols"},
    {11, 3, Put, "Cols"},
    {12, 4, Get, "Lines"},
    {13, 4, Put, "Lines"},
    {14, 5, Get, "CurLine"},
    {15, 5, Put, "CurLine"},
    {16, 6, Method, "StartCalc"},
    {17, 7, Method, "StopCalc"},
    {18, 8, Get, "Calculating"},
    {19, 9, Get, "ReStart"},
    {20, 9, Put, "ReStart"},
    {21, 10, Get, "ImStart"},
    {22, 10, Put, "ImStart"},
    {23, 11, Get, "ReStep"},
    {24, 11, Put, "ReStep"},
    {25, 12, Get, "ImStep"},
    {26, 12, Put, "ImStep"},
    {27, 13, Get, "IterMax"},
    {28, 13, Put, "IterMax"},
    {29, 14, Get, "VPixels"},
    {30, 14, Put, "VPixels"},
    {31, 15, Method, "SetAll"},
}};

// Rows lie in slot order without gaps, so the index is the distance from the first slot: slot 16
// gives 16 - 7 = 9, StartCalc. The range test comes first, as a slot below 7 would turn into a
// huge unsigned index.
const FernolCalcMember* FernolCalcMemberAt(int slot)
{
    if (slot < FernolCalcFirstSlot || slot > FernolCalcLastSlot)
        return nullptr;
    return &FernolCalcMembers[static_cast<std::size_t>(slot - FernolCalcFirstSlot)];
}

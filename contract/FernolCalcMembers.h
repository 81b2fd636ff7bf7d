#pragma once

// IFernolCalc's members, declared once, in slot order: slot, dispatch id, kind, name,
// value type (VT_EMPTY: none) and the member of IFernolCalc that serves it. The member
// table, the stub's dispatch, the proxy and SafeFernolCalc are expanded from this list;
// a test holds the type library (FernolServ.json) to it.
#define FERNOL_CALC_MEMBERS(X)                                    \
    X(7, 1, Method, Shutdown, VT_EMPTY, Shutdown)                 \
    X(8, 2, PropertyGet, ColStart, VT_I4, Get_ColStart)           \
    X(9, 2, PropertyPut, ColStart, VT_I4, Set_ColStart)           \
    X(10, 3, PropertyGet, Cols, VT_I4, Get_Cols)                  \
    X(11, 3, PropertyPut, Cols, VT_I4, Set_Cols)                  \
    X(12, 4, PropertyGet, Lines, VT_I4, Get_Lines)                \
    X(13, 4, PropertyPut, Lines, VT_I4, Set_Lines)                \
    X(14, 5, PropertyGet, CurLine, VT_I4, Get_CurLine)            \
    X(15, 5, PropertyPut, CurLine, VT_I4, Set_CurLine)            \
    X(16, 6, Method, StartCalc, VT_EMPTY, StartCalc)              \
    X(17, 7, Method, StopCalc, VT_EMPTY, StopCalc)                \
    X(18, 8, PropertyGet, Calculating, VT_BOOL, Get_Calculating)  \
    X(19, 9, PropertyGet, ReStart, VT_R8, Get_ReStart)            \
    X(20, 9, PropertyPut, ReStart, VT_R8, Set_ReStart)            \
    X(21, 10, PropertyGet, ImStart, VT_R8, Get_ImStart)           \
    X(22, 10, PropertyPut, ImStart, VT_R8, Set_ImStart)           \
    X(23, 11, PropertyGet, ReStep, VT_R8, Get_ReStep)             \
    X(24, 11, PropertyPut, ReStep, VT_R8, Set_ReStep)             \
    X(25, 12, PropertyGet, ImStep, VT_R8, Get_ImStep)             \
    X(26, 12, PropertyPut, ImStep, VT_R8, Set_ImStep)             \
    X(27, 13, PropertyGet, IterMax, VT_I4, Get_IterMax)           \
    X(28, 13, PropertyPut, IterMax, VT_I4, Set_IterMax)           \
    X(29, 14, PropertyGet, VPixels, VT_VARIANT, Get_VPixels)      \
    X(30, 14, PropertyPut, VPixels, VT_VARIANT, Set_VPixels)      \
    X(31, 15, Method, SetAll, VT_VARIANT, SetAll)

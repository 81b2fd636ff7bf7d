#pragma once

#include "Variant.h"

#include <cstdint>

// How a member's value of type vt is held in C++ (Type), taken by a put (In), returned
// by SafeFernolCalc (Safe), and carried in a variant (wrap, and unwrap from a variant
// of exactly that type; VT_VARIANT carries any).
template <ole::VARTYPE vt>
struct FernolCalcValue;

template <>
struct FernolCalcValue<ole::VT_I4> {
    using Type = std::int32_t;
    using In = std::int32_t;
    using Safe = std::int32_t;
    static ole::Variant wrap(Type value) { return ole::Variant::fromI4(value); }
    static Type unwrap(const ole::Variant& value) { return value.i4(); }
    static Safe safe(Type value) { return value; }
};

template <>
struct FernolCalcValue<ole::VT_R8> {
    using Type = double;
    using In = double;
    using Safe = double;
    static ole::Variant wrap(Type value) { return ole::Variant::fromR8(value); }
    static Type unwrap(const ole::Variant& value) { return value.r8(); }
    static Safe safe(Type value) { return value; }
};

template <>
struct FernolCalcValue<ole::VT_BOOL> {
    using Type = ole::VARIANT_BOOL;
    using In = ole::VARIANT_BOOL;
    using Safe = bool;
    static ole::Variant wrap(Type value) { return ole::Variant::fromBool(value != ole::VARIANT_FALSE); }
    static Type unwrap(const ole::Variant& value) { return value.boolVal(); }
    static Safe safe(Type value) { return value != ole::VARIANT_FALSE; }
};

template <>
struct FernolCalcValue<ole::VT_VARIANT> {
    using Type = ole::Variant;
    using In = const ole::Variant&;
    using Safe = ole::Variant;
    static ole::Variant wrap(ole::Variant value) { return value; }
    static Type unwrap(ole::Variant value) { return value; }
    static Safe safe(Type value) { return value; }
};

// The parameter list of a member of that kind and value type, and the arguments that
// pass it on: a get's value comes back through its pointer, a put or a method with a
// value takes it, a method with none (VT_EMPTY) takes nothing.
#define FERNOL_CALC_PARAMETERS(kind, vt) FERNOL_CALC_PARAMETERS_##kind(vt)
#define FERNOL_CALC_PARAMETERS_PropertyGet(vt) (FernolCalcValue<ole::vt>::Type * Value)
#define FERNOL_CALC_PARAMETERS_PropertyPut(vt) (FernolCalcValue<ole::vt>::In Value)
#define FERNOL_CALC_PARAMETERS_Method(vt) FERNOL_CALC_METHOD_PARAMETERS_##vt
#define FERNOL_CALC_METHOD_PARAMETERS_VT_EMPTY ()
#define FERNOL_CALC_METHOD_PARAMETERS_VT_VARIANT (FernolCalcValue<ole::VT_VARIANT>::In Value)

#define FERNOL_CALC_ARGUMENTS(kind, vt) FERNOL_CALC_ARGUMENTS_##kind(vt)
#define FERNOL_CALC_ARGUMENTS_PropertyGet(vt) (Value)
#define FERNOL_CALC_ARGUMENTS_PropertyPut(vt) (Value)
#define FERNOL_CALC_ARGUMENTS_Method(vt) FERNOL_CALC_METHOD_ARGUMENTS_##vt
#define FERNOL_CALC_METHOD_ARGUMENTS_VT_EMPTY ()
#define FERNOL_CALC_METHOD_ARGUMENTS_VT_VARIANT (Value)

#pragma once

#include "FernolServ_TLB.h"

// A calculator as the client calls it: a get returns its value, and a failed call is
// raised as ole::EOleException with the server's description (ole::SafeCallCheck).
// Calls on an empty one raise EOleSysError E_POINTER.
class SafeFernolCalc {
public:
    SafeFernolCalc() = default;
    explicit SafeFernolCalc(ole::ComPtr<IFernolCalc> calc) : calc_(std::move(calc)) {}

    const ole::ComPtr<IFernolCalc>& ptr() const { return calc_; }
    explicit operator bool() const { return static_cast<bool>(calc_); }

    void Shutdown() const;
    std::int32_t ColStart() const;
    void Set_ColStart(std::int32_t value) const;
    std::int32_t Cols() const;
    void Set_Cols(std::int32_t value) const;
    std::int32_t Lines() const;
    void Set_Lines(std::int32_t value) const;
    std::int32_t CurLine() const;
    void Set_CurLine(std::int32_t value) const;
    void StartCalc() const;
    void StopCalc() const;
    bool Calculating() const;
    double ReStart() const;
    void Set_ReStart(double value) const;
    double ImStart() const;
    void Set_ImStart(double value) const;
    double ReStep() const;
    void Set_ReStep(double value) const;
    double ImStep() const;
    void Set_ImStep(double value) const;
    std::int32_t IterMax() const;
    void Set_IterMax(std::int32_t value) const;
    ole::Variant VPixels() const;
    void Set_VPixels(const ole::Variant& value) const;
    void SetAll(const ole::Variant& params) const;

private:
    IFernolCalc& calc() const;

    ole::ComPtr<IFernolCalc> calc_;
};

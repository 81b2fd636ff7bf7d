#pragma once

#include "FernolServ_TLB.h"

#include "CalcParams.h"
#include "FernolCalcObject.h"

#include <cstdint>

class ComServer;

// One calculator: the values of one job and its state. It computes nothing itself:
// StartCalc queues it for the engine, which reads and writes it through IFernolCalc.
class TFernolCalc final : public FernolCalcObject {
public:
    explicit TFernolCalc(ComServer& server);

    ole::HRESULT Shutdown() override;
    ole::HRESULT Get_ColStart(std::int32_t* Value) override;
    ole::HRESULT Set_ColStart(std::int32_t Value) override;
    ole::HRESULT Get_Cols(std::int32_t* Value) override;
    ole::HRESULT Set_Cols(std::int32_t Value) override;
    ole::HRESULT Get_Lines(std::int32_t* Value) override;
    ole::HRESULT Set_Lines(std::int32_t Value) override;
    ole::HRESULT Get_CurLine(std::int32_t* Value) override;
    ole::HRESULT Set_CurLine(std::int32_t Value) override;
    ole::HRESULT StartCalc() override;
    ole::HRESULT StopCalc() override;
    ole::HRESULT Get_Calculating(ole::VARIANT_BOOL* Value) override;
    ole::HRESULT Get_ReStart(double* Value) override;
    ole::HRESULT Set_ReStart(double Value) override;
    ole::HRESULT Get_ImStart(double* Value) override;
    ole::HRESULT Set_ImStart(double Value) override;
    ole::HRESULT Get_ReStep(double* Value) override;
    ole::HRESULT Set_ReStep(double Value) override;
    ole::HRESULT Get_ImStep(double* Value) override;
    ole::HRESULT Set_ImStep(double Value) override;
    ole::HRESULT Get_IterMax(std::int32_t* Value) override;
    ole::HRESULT Set_IterMax(std::int32_t Value) override;
    ole::HRESULT Get_VPixels(ole::Variant* Value) override;
    ole::HRESULT Set_VPixels(const ole::Variant& Value) override;
    ole::HRESULT SetAll(const ole::Variant& Params) override;

    // Grows with every member that may change a value or the state (each put, SetAll,
    // StartCalc, StopCalc), however it is called: while it stays the same, every get
    // answers what it answered before, and the engine need not ask again.
    std::uint64_t Changes() const { return changes_; }

private:
    ~TFernolCalc() override;

    template <class Body>
    ole::HRESULT Member(Body&& body);
    // A member that may change something: counted before it runs, so a change that
    // fails half-way is counted too.
    template <class Body>
    ole::HRESULT Change(Body&& body);

    ComServer& server_;
    // The job's values: each property and SetAll read and write these alone.
    CalcParams Job;
    ole::Variant VPixels;
    bool Calculating = false;
    std::uint64_t changes_ = 0;
};

// Registers the class object: every activation of FernolCalc in this process makes a
// new TFernolCalc (multiple use). Returns the cookie to withdraw it with.
int RegisterFernolCalcFactory(ComServer& server);

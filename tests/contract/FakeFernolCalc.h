#pragma once

#include "CalcParams.h"
#include "FernolCalcObject.h"
#include "FernolServ_TLB.h"

#include <QStringList>

#include <atomic>
#include <functional>

// A calculator that stores what it is given and notes each member call ("Set_Cols 5"),
// so a test sees which member a slot or a dispatch id reached. Members fail as the
// server's do: SetAll with no array, Shutdown always. With `failure` set every member
// answers that code without error information, as a call whose server has gone does.
class FakeFernolCalc : public FernolCalcObject {
public:
    FakeFernolCalc();

    static inline std::atomic<int> liveCount{0};

    QStringList calls;
    CalcParams values;
    bool calculating = false;
    ole::Variant pixels;
    ole::HRESULT failure = ole::S_OK;
    // Runs at every member call after it is noted, before the member's work: a test
    // acts there as a client served in between would.
    std::function<void(const QString& call)> onCall;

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

protected:
    ~FakeFernolCalc() override;

private:
    template <class Body>
    ole::HRESULT member(const QString& call, Body&& body);
};

#pragma once

#include "FernolServ_TLB.h"
#include "Proxy.h"

// A remote calculator as a client holds it: every member is a call by slot. A failed
// call returns the server's code with its error information left for the thread, so
// the caller raises it with ole::SafeCallCheck (as SafeFernolCalc does).
class FernolCalcProxy : public rpc::Proxy<IFernolCalc> {
public:
    explicit FernolCalcProxy(rpc::ObjectRef ref);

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

private:
    template <class T, class Read>
    ole::HRESULT get(int slot, ole::VARTYPE vt, T* value, Read read);
    ole::HRESULT getInt32(int slot, std::int32_t* value);
    ole::HRESULT getDouble(int slot, double* value);
    ole::HRESULT put(int slot, const ole::Variant& value);
};

// Makes rpc hand out FernolCalcProxy for IID_IFernolCalc; repeating it does no harm.
void RegisterFernolCalcProxy();

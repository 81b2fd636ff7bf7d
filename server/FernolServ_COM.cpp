/*
 * Keeps one job's values for a client and passes the job to the engine. Puts and SetAll fill Job,
 * StartCalc queues the calculator in the status window, and the engine then reads Job and writes
 * CurLine and VPixels back through the members a client uses. Bodies run inside Member, or inside
 * Change when they may alter something, so exceptions leave as results and the engine can tell
 * from the count whether to ask again.
 */
#include "FernolServ_COM.h"

#include "JobBuffer.h"

#include "ComServer.h"
#include "FernolServU.h"

#include "CalcJob.h"
#include "ClassObjects.h"
#include "OleErrors.h"

#include <stdexcept>

namespace {

const std::string Source = "FernolServ.FernolCalc";

TServerForm& TheServerForm()
{
    if (!ServerForm)
        throw std::runtime_error("The server window is not open");
    return *ServerForm;
}

template <class T>
void Store(T* out, const T& value)
{
    if (!out)
        throw ole::EOleSysError(ole::E_POINTER);
    *out = value;
}

} // namespace

TFernolCalc::TFernolCalc(ComServer& server)
    : server_(server)
{
    server_.CountObject();
}

TFernolCalc::~TFernolCalc()
{
    Calculating = false;
    // May post the quit: in a server started by automation with two calculators, the first
    // destroyed takes the count from 2 to 1, the second to 0, which ends the server.
    server_.UncountObject();
}

// Every member's boundary: an error becomes its result and the caller's error
// information.
template <class Body>
ole::HRESULT TFernolCalc::Member(Body&& body)
{
    return ole::SafeCall(IID_IFernolCalc, Source, std::forward<Body>(body));
}

template <class Body>
ole::HRESULT TFernolCalc::Change(Body&& body)
{
    ++changes_;
    return Member(std::forward<Body>(body));
}

ole::HRESULT TFernolCalc::Shutdown()
{
    return Member([] { TheServerForm().CloseServer(); });
}

ole::HRESULT TFernolCalc::Get_ColStart(std::int32_t* Value) { return Member([&] { Store(Value, Job.ColStart); }); }
ole::HRESULT TFernolCalc::Set_ColStart(std::int32_t Value) { return Change([&] { Job.ColStart = Value; }); }
ole::HRESULT TFernolCalc::Get_Cols(std::int32_t* Value) { return Member([&] { Store(Value, Job.Cols); }); }
ole::HRESULT TFernolCalc::Set_Cols(std::int32_t Value) { return Change([&] { Job.Cols = Value; }); }
ole::HRESULT TFernolCalc::Get_Lines(std::int32_t* Value) { return Member([&] { Store(Value, Job.Lines); }); }
ole::HRESULT TFernolCalc::Set_Lines(std::int32_t Value) { return Change([&] { Job.Lines = Value; }); }
ole::HRESULT TFernolCalc::Get_CurLine(std::int32_t* Value) { return Member([&] { Store(Value, Job.CurLine); }); }
// The engine calls this at the start of each row, which counts as a change too, so the row's first
// pixel asks for ReStep and Calculating again.
ole::HRESULT TFernolCalc::Set_CurLine(std::int32_t Value) { return Change([&] { Job.CurLine = Value; }); }

ole::HRESULT TFernolCalc::StartCalc()
{
    // When the window is missing or the job too large, only the count has moved. A calculator
    // already waiting keeps its place; one whose job is running has left the queue, so it enters
    // again and the running job ends without a result.
    return Change([&] {
        TServerForm& form = TheServerForm();
        // A result that no reply could carry is refused before any work.
        CheckJobSize(Job.Cols, Job.Lines, form.MaxJobBytes);
        Calculating = true;
        form.PendingCalc.Enqueue(ole::ComPtr<IFernolCalc>(this));
    });
}

ole::HRESULT TFernolCalc::StopCalc()
{
    // A waiting calculator stays in the queue: the engine still takes it, and the check after its
    // first pixel ends the job without a result.
    return Change([&] { Calculating = false; });
}

ole::HRESULT TFernolCalc::Get_Calculating(ole::VARIANT_BOOL* Value)
{
    return Member([&] { Store(Value, Calculating ? ole::VARIANT_TRUE : ole::VARIANT_FALSE); });
}

ole::HRESULT TFernolCalc::Get_ReStart(double* Value) { return Member([&] { Store(Value, Job.ReStart); }); }
ole::HRESULT TFernolCalc::Set_ReStart(double Value) { return Change([&] { Job.ReStart = Value; }); }
ole::HRESULT TFernolCalc::Get_ImStart(double* Value) { return Member([&] { Store(Value, Job.ImStart); }); }
ole::HRESULT TFernolCalc::Set_ImStart(double Value) { return Change([&] { Job.ImStart = Value; }); }
ole::HRESULT TFernolCalc::Get_ReStep(double* Value) { return Member([&] { Store(Value, Job.ReStep); }); }
ole::HRESULT TFernolCalc::Set_ReStep(double Value) { return Change([&] { Job.ReStep = Value; }); }
ole::HRESULT TFernolCalc::Get_ImStep(double* Value) { return Member([&] { Store(Value, Job.ImStep); }); }
ole::HRESULT TFernolCalc::Set_ImStep(double Value) { return Change([&] { Job.ImStep = Value; }); }
ole::HRESULT TFernolCalc::Get_IterMax(std::int32_t* Value) { return Member([&] { Store(Value, Job.IterMax); }); }
ole::HRESULT TFernolCalc::Set_IterMax(std::int32_t Value) { return Change([&] { Job.IterMax = Value; }); }

ole::HRESULT TFernolCalc::Get_VPixels(ole::Variant* Value)
{
    return Member([&] { Store(Value, VPixels); });
}

ole::HRESULT TFernolCalc::Set_VPixels(const ole::Variant& Value)
{
    // Storing the result leaves Calculating as it is; a finished job shows by CurLine having
    // reached Lines.
    return Change([&] { VPixels = Value; });
}

ole::HRESULT TFernolCalc::SetAll(const ole::Variant& Params)
{
    return Change([&] {
        // Read whole before anything is stored, so a bad block changes nothing.
        Job = ReadCalcParams(Params);
    });
}

int RegisterFernolCalcFactory(ComServer& server)
{
    return rpc::registerClassObject(CLASS_FernolCalc, [&server] {
        return ole::ComPtr<ole::IUnknown>(ole::MakeComObject<TFernolCalc, IFernolCalc>(server));
    });
}

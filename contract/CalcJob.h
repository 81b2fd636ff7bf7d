#pragma once

#include "CalcParams.h"
#include "SafeFernolCalc.h"

#include "Variant.h"

#include <cstdint>
#include <optional>
#include <utility>

// One job on one calculator, as every client drives it: sent, watched, its pixels
// collected. A job is held once its StartCalc succeeded, until it is collected or
// stopped; when a later call fails (its server lost), handBack gives it up for another
// calculator. A send that fails holds nothing: its job is still the sender's to give.
// Calls raise what SafeFernolCalc raises; the job stays held through a failure.
class CalcJob {
public:
    CalcJob() = default;
    explicit CalcJob(SafeFernolCalc calc) : calc_(std::move(calc)) {}

    const SafeFernolCalc& calc() const { return calc_; }
    // The job sent and neither collected nor stopped.
    const std::optional<CalcParams>& held() const { return held_; }

    // The job in one SetAll block, or else each value put in the calculator's order;
    // then StartCalc.
    void send(const CalcParams& job, bool inOneBlock = true);

    struct Look {
        bool Calculating = false;
        bool Done = false;        // CurLine reached Lines
        std::int32_t ColStart = 0;
        std::int32_t CurLine = 0;
        std::int32_t Lines = 0;
    };
    // As a window shows it: Calculating; while calculating CurLine and Lines, and until
    // done ColStart and CurLine once more.
    Look look() const;
    // CurLine alone, for a client whose own session alone starts and stops the job (so
    // it is calculating throughout): the held job is done once it reaches its Lines.
    std::int32_t linesDone() const;

    struct Collected {
        std::int32_t ColStart = 0;
        std::int32_t Cols = 0;
        std::int32_t Lines = 0;
        ole::Variant Pixels; // VPixels
    };
    // StopCalc, then the job's place as the calculator holds it (ColStart, Cols, Lines)
    // unless `placeHeld` takes it from the job held, then VPixels. Held no more.
    Collected collect(bool placeHeld = false);
    // The held job's place as sent and VPixels, once it is done, without StopCalc: for
    // a client whose own session alone drives the calculator, the job's end changes
    // nothing the next StartCalc or the calculator's release would not. Held no more.
    Collected collectDone();
    // StopCalc; held no more.
    void stop();
    // The job held, given up after a failed call; held no more.
    std::optional<CalcParams> handBack();

private:
    SafeFernolCalc calc_;
    std::optional<CalcParams> held_;
};

#pragma once

#include "CalcParams.h"
#include "SafeFernolCalc.h"

#include <chrono>
#include <cstdint>
#include <vector>

// Phases of one job run through the contract, in seconds.
struct ServerJobTimes {
    double setup = 0;   // SetAll with the block, StartCalc
    double compute = 0; // polls until CurLine reaches Lines
    double result = 0;  // StopCalc, VPixels and reading the buffer
    int polls = 0;
    double total() const { return setup + compute + result; }
};

// Runs `job` on `calc` as a client does: SetAll, StartCalc, then after `firstPoll` and
// every pollInterval from there a CurLine get until the job is complete, a Calculating
// get, StopCalc, VPixels. Fills `pixels` from the buffer. Throws EBenchError when the
// server drops the job or it does not complete within `deadline`; a failed call raises
// as SafeFernolCalc does.
ServerJobTimes RunServerJob(const SafeFernolCalc& calc, const CalcParams& job, std::chrono::microseconds firstPoll,
                            std::chrono::microseconds pollInterval, std::chrono::seconds deadline,
                            std::vector<std::int32_t>& pixels);

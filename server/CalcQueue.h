#pragma once

#include "FernolServ_TLB.h"

#include <cstddef>
#include <deque>

// The calculators whose jobs wait for the engine, in the order they were started.
// A calculator is in it at most once, so starting every calculator of a run leaves
// none of them stranded with Calculating true and no job.
class CalcQueue {
public:
    // False when the calculator already waits: nothing changes then.
    bool Enqueue(ole::ComPtr<IFernolCalc> calc);
    // The first waiting calculator, taken out; empty when none waits.
    ole::ComPtr<IFernolCalc> TakeFirst();
    // Asked after every pixel of a job: an empty queue answers without a call.
    bool Contains(const IFernolCalc* calc) const { return !waiting_.empty() && find(calc) != waiting_.end(); }
    // Takes the calculator out if it waits; false when it did not.
    bool Remove(const IFernolCalc* calc);
    bool Empty() const { return waiting_.empty(); }
    std::size_t Size() const { return waiting_.size(); }
    void Clear();

private:
    using Waiting = std::deque<ole::ComPtr<IFernolCalc>>;
    Waiting::const_iterator find(const IFernolCalc* calc) const;

    Waiting waiting_;
};

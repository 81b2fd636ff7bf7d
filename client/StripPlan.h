#pragma once

#include "JobStrip.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <set>

// Which strip of a distributed run goes out next, and to whom. The image's columns are
// cut into strips of ColsPerJob columns, handed out from NextCol on, left to right, the
// last one narrower. A calculator that is lost before it delivers leaves its strip in a
// queue, and the queue is handed out before the next new strip. What each calculator
// holds is its job's to know (CalcJob): a lost one hands its strip back here. Calculators
// are told apart by address only: the plan never follows the pointer, and one that goes
// away must be forgotten (Lost or Forget) before its address can come again.
class StripPlan {
public:
    using Holder = const void*;

    // First image column not yet handed out; it advances by a whole ColsPerJob for
    // every new strip sent, so it may end beyond the width.
    std::int32_t NextCol() const { return nextCol_; }
    std::int32_t ColsPerJob() const { return colsPerJob_; }

    // A new run over `width` columns in at most `strips` strips: NextCol 0 and
    // ColsPerJob width div strips + 1; nothing queued and nobody in the run yet.
    // faults::EDivByZero for no strips, with NextCol already 0.
    void Start(std::int32_t width, std::int32_t strips);
    // The run hands out nothing more: the queue and every holder are forgotten.
    void Stop();

    // The calculator takes part in the run: queued strips may go to it.
    void Join(Holder holder);
    // The strip the next job gets: the first of the queue, else the one at NextCol;
    // none once every column is out.
    std::optional<JobStrip> NextStrip() const;
    // A calculator was sent the strip NextStrip gave: it leaves the queue, or NextCol
    // moves on. Until then a failed send leaves it to the next calculator.
    void Sent(const JobStrip& strip);
    // The calculator's server is lost: the strip its job handed back, if any, joins the
    // queue while the calculator took part in the run.
    void Lost(Holder holder, const std::optional<JobStrip>& handedBack);
    // The calculator goes with whatever it held; nothing is queued.
    void Forget(Holder holder);

    bool HasQueued() const { return !queued_.empty(); }
    // A queued strip waits, and this calculator takes part and holds none: it should be
    // sent the next strip.
    bool ShouldTakeQueued(Holder holder, bool holdsOne) const;

private:
    std::int32_t width_ = 0;
    std::int32_t nextCol_ = 0;
    std::int32_t colsPerJob_ = 0;
    std::deque<JobStrip> queued_;
    std::set<Holder> inRun_;
};

#pragma once

#include "JobStrip.h"

#include <cstdint>
#include <deque>
#include <map>
#include <optional>

// Which strip of a distributed run goes out next, and to whom. The image's columns are
// cut into strips of ColsPerJob columns, handed out from NextCol on, left to right, the
// last one narrower. A calculator that is lost before it delivers leaves its strip in a
// queue, and the queue is handed out before the next new strip. Calculators are told
// apart by address only: the plan never follows the pointer, and one that goes away must
// be forgotten (Lost or Forget) before its address can come again.
class StripPlan {
public:
    using Holder = const void*;

    // First image column not yet handed out; it advances by a whole ColsPerJob for
    // every new strip sent, so it may end beyond the width.
    std::int32_t NextCol() const { return nextCol_; }
    std::int32_t ColsPerJob() const { return colsPerJob_; }

    // A new run over `width` columns in at most `strips` strips: NextCol 0 and
    // ColsPerJob width div strips + 1; nothing queued and nobody in the run yet.
    // forms::EDivByZero for no strips, with NextCol already 0.
    void Start(std::int32_t width, std::int32_t strips);
    // The run hands out nothing more: the queue and every holder are forgotten.
    void Stop();

    // The calculator takes part in the run: queued strips may go to it.
    void Join(Holder holder);
    // The strip the next job gets: the first of the queue, else the one at NextCol;
    // none once every column is out.
    std::optional<JobStrip> NextStrip() const;
    // The calculator was sent the strip NextStrip gave: it leaves the queue, or NextCol
    // moves on. Until then a failed send leaves it to the next calculator.
    void Sent(Holder holder, const JobStrip& strip);
    // The calculator delivered its strip and holds none.
    void Delivered(Holder holder);
    // The calculator's server is lost: the strip it held, if any, joins the queue.
    void Lost(Holder holder);
    // The calculator goes with whatever it held; nothing is queued.
    void Forget(Holder holder);

    bool HasQueued() const { return !queued_.empty(); }
    // A queued strip waits, and this calculator takes part and holds none: it should be
    // sent the next strip.
    bool ShouldTakeQueued(Holder holder) const;

private:
    std::int32_t width_ = 0;
    std::int32_t nextCol_ = 0;
    std::int32_t colsPerJob_ = 0;
    std::deque<JobStrip> queued_;
    struct Held {
        bool inRun = false;
        std::optional<JobStrip> strip;
    };
    std::map<Holder, Held> holders_;
};

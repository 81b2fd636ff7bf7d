#pragma once

#include "KernelLanes.h"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

struct KernelVariant;

// A point as pushed.
struct EscapePoint {
    double re, im;
};

// The count and faults of one point, as EscapeCount would give them.
struct EscapeResult {
    std::int32_t count = 0; // 0 until the point is final
    int flags = 0;          // FE_INVALID, FE_DIVBYZERO, FE_OVERFLOW the point raised
};

// One computation of escape-time counts for many points with one limit, in steps of a
// budget. The caller pushes points (numbered from 0 in push order), runs the kernel
// for a budget of iterations at a time and takes the results in order as they become
// final. All state is in the object: any number of computations may be in progress at
// once, one run nested in another's pauses. A run leaves the thread's floating-point
// flags as it found them; the flags of each point are in its result.
class EscapeBatch {
public:
    explicit EscapeBatch(std::int32_t limit);
    EscapeBatch(std::int32_t limit, const KernelVariant& variant);
    EscapeBatch(const EscapeBatch&) = delete;
    EscapeBatch& operator=(const EscapeBatch&) = delete;

    std::int32_t limit() const { return limit_; }
    const KernelVariant& variant() const { return *variant_; }

    // Queues the point re + i im as number pushed().
    void push(double re, double im);
    // Makes room for `count` more points, for a caller that knows how many it pushes.
    void reserve(std::int64_t count) { slots_.reserve(slots_.size() + std::size_t(std::max<std::int64_t>(count, 0))); }
    std::int64_t pushed() const { return base_ + std::int64_t(slots_.size() - front_); }
    // The point pushed as number `index`, from released() to pushed() - 1.
    EscapePoint point(std::int64_t index) const
    {
        const Slot& s = at(index);
        return {s.re, s.im};
    }
    // Points before it have gone to the lanes or their queues: when it reaches
    // pushed(), lanes whose point ends go idle unless more is pushed.
    std::int64_t started() const { return started_; }

    // Computes for about `budget` iterations (a few more, up to one pass over every
    // lane) or until every pushed point is final; returns the iterations spent.
    std::int64_t run(std::int64_t budget);
    // Every pushed point is final.
    bool idle() const { return ready_ == pushed(); }
    // Runs point `index` on by itself with the plain loop from its lane's state, for
    // about `budget` iterations or until it is final, while the other points wait:
    // one point wanted soon, at the plain loop's speed. A point not in a lane yet is
    // first put there by an ordinary run of the budget. Returns the iterations spent.
    std::int64_t runAlone(std::int64_t index, std::int64_t budget);

    // Points released() .. ready() - 1 are final. ready() only grows, except by discard.
    std::int64_t ready() const { return ready_; }
    std::int64_t released() const { return base_; }
    // The result of a point from released() to pushed() - 1 (count 0: not final yet).
    EscapeResult result(std::int64_t index) const { return at(index).result; }
    // The first final point, from released() on, whose flags are not 0; -1 if none
    // before ready().
    std::int64_t firstFault() const;

    // How many points ended without passes to the limit, by rule, since the batch was
    // made (discarded points included): for benchmarks.
    struct Endings {
        std::int64_t provedAtOnce, trapped, cycled, converged;
    };
    Endings endings() const { return {lanes_.provedAtOnce, lanes_.trapped, lanes_.cycled, lanes_.converged}; }

    // Forgets the points before `index` (at most ready()), which the caller has used.
    void release(std::int64_t index);
    // Drops the points from `index` on (at least released()), computed or not: the
    // next push is number `index` again. For work computed ahead on values that changed.
    void discardFrom(std::int64_t index);

private:
    friend bool kernel::FinishLane(EscapeBatch&, kernel::Lanes&, int);
    friend bool kernel::RefillLane(EscapeBatch&, kernel::Lanes&, int);
    friend void kernel::TakeWaiting(EscapeBatch&, kernel::Lanes&);
    friend void kernel::RecordFinals(EscapeBatch&, kernel::Lanes&);

    struct Slot {
        double re, im;
        EscapeResult result;
    };
    Slot& slot(std::int64_t index) { return slots_[front_ + std::size_t(index - base_)]; }
    const Slot& slot(std::int64_t index) const { return slots_[front_ + std::size_t(index - base_)]; }
    // slot(index), checked: callers outside ask for points one at a time.
    const Slot& at(std::int64_t index) const
    {
        if (index < base_ || index >= pushed()) [[unlikely]]
            noSuchPoint();
        return slot(index);
    }
    [[noreturn]] static void noSuchPoint();
    void makeIdle(int k);
    void record(std::int64_t index, double count, int flags);
    void findFirstFault();
    std::int64_t runSpecial(std::int64_t budget);

    const KernelVariant* variant_;
    std::int32_t limit_;
    // Points base_ .. pushed() - 1 from slots_[front_] on; the released ones before
    // are dropped once they are the larger part.
    std::vector<Slot> slots_;
    std::size_t front_ = 0;
    std::int64_t base_ = 0;    // released before
    std::int64_t started_ = 0; // points before it have gone to the lanes' queues
    std::int64_t ready_ = 0;   // points before it are final
    std::int64_t fault_ = -1;  // first point from base_ on with flags, final, or -1
    std::deque<std::int64_t> special_; // started points waiting for the special lane
    kernel::Lanes lanes_;
};

// Raises exactly the watched flags of a result, as its point did in the plain loop,
// so the caller's own check after the point finds them.
void RaisePointFlags(int flags);

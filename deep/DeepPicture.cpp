#include "DeepPicture.h"

#include "KernelChoice.h"
#include "Mpfr.h"
#include "PixelSteps.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// A wide picture's pixel takes doubles once |dz| >= 2^(NarrowFrom - 1) (and the wide
// form again below WideBelow).
constexpr std::int64_t NarrowFrom = -900;
// How often a reference that escapes is replaced by a longer-living pixel of a
// lattice of LatticeSide x LatticeSide * 9 / 16.
constexpr int ReferenceTries = 4;
constexpr std::int32_t LatticeSide = 32;
// Pixel steps below this exponent make a picture wide.
constexpr long WideStepExponent = -960;

} // namespace

bool EscapesNear(const ReferenceOrbit& orbit, std::int64_t m, double dzr, double dzi)
{
    const double zr = orbit.Re[std::size_t(m)], zi = orbit.Im[std::size_t(m)];
    return orbit.Beyond[std::size_t(m)] + 2 * (zr * dzr + zi * dzi) + (dzr * dzr + dzi * dzi) > 0;
}

namespace {

bool EscapesNear(const ReferenceOrbit& orbit, std::int64_t m, const ComplexExp& dz)
{
    const double zr = orbit.Re[std::size_t(m)], zi = orbit.Im[std::size_t(m)];
    // The three terms as mantissa * 2^exp, summed at the largest exponent.
    const RealExp terms[] = {orbit.BeyondWide[std::size_t(m)], {zr * dz.Re + zi * dz.Im, dz.Exp + 1},
                             {dz.normMantissa(), 2 * dz.Exp}};
    std::int64_t top = INT64_MIN;
    for (const RealExp& term : terms)
        if (term.Mantissa != 0.0)
            top = std::max(top, term.Exp);
    double sum = 0.0;
    for (const RealExp& term : terms)
        if (term.Mantissa != 0.0 && term.Exp - top > -1100)
            sum += std::ldexp(term.Mantissa, static_cast<int>(term.Exp - top));
    return sum > 0;
}

// Runs work(item, stop) once for each item 0 .. count - 1 on `threads` threads of their
// own; `work` returns false when it gave up on `stop`. The calling thread waits,
// calling `report` about every `period` and once at the end; a report that returns
// false sets `stop`. True when every item was done.
bool RunItems(std::int64_t count, int threads,
              const std::function<bool(std::int64_t, const std::atomic<bool>&)>& work,
              const std::function<bool()>& report, std::chrono::milliseconds period)
{
    std::atomic<std::int64_t> next = 0, done = 0;
    std::atomic<bool> stop = false;
    std::mutex mutex;
    std::condition_variable ended;
    const int started = static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(threads, count)));
    int running = started;
    const auto run = [&] {
        // Offsets a little above a double's smallest would otherwise take the slow path
        // of subnormals; the same setting on every thread keeps the counts the same.
        _mm_setcsr(_mm_getcsr() | 0x8040);
        for (std::int64_t item; !stop.load() && (item = next.fetch_add(1)) < count;) {
            if (!work(item, stop))
                break;
            ++done;
        }
        std::lock_guard lock(mutex);
        if (--running == 0)
            ended.notify_all();
    };
    std::vector<std::thread> pool;
    for (int k = 0; k < started; ++k)
        pool.emplace_back(run);
    {
        std::unique_lock lock(mutex);
        while (running > 0) {
            ended.wait_for(lock, period, [&] { return running == 0; });
            lock.unlock();
            if (!report())
                stop = true;
            lock.lock();
        }
    }
    for (std::thread& thread : pool)
        thread.join();
    return !stop.load() && done.load() == count;
}

} // namespace

std::shared_ptr<const DeepPicture> PrepareDeepPicture(const DeepView& view, std::int32_t limit,
                                                      const std::function<bool()>& stop, bool tables, int threads)
{
    auto picture = std::make_shared<DeepPicture>();
    picture->View = view;
    picture->Limit = limit;
    {
        Mpfr width(64), step(64);
        ReadDeepNumber(width, view.Width);
        mpfr_div_si(step, width, view.Columns, MPFR_RNDN);
        picture->Wide = mpfr_get_exp(step) < WideStepExponent;
    }
    Mpfr cr(view.Precision), ci(view.Precision);
    ReadDeepNumber(cr, view.Re);
    ReadDeepNumber(ci, view.Im);
    for (int attempt = 0;; ++attempt) {
        picture->Offsets = ComputePixelOffsets(view, cr, ci);
        std::optional<ReferenceOrbit> orbit = ComputeReferenceOrbit(cr, ci, limit, picture->Wide, stop);
        if (!orbit)
            return nullptr;
        picture->Orbit = std::move(*orbit);
        const auto started = std::chrono::steady_clock::now();
        picture->Table = SkipTable(picture->Orbit, picture->Offsets.Largest, tables);
        picture->TableSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (picture->Orbit.Length >= std::min<std::int64_t>(limit, MaxReferenceLength) || attempt == ReferenceTries)
            break;
        // The lattice pixel that lives longest, by the reference found so far.
        const std::int32_t nx = std::min(view.Columns, LatticeSide), ny = std::min(view.Rows, LatticeSide * 9 / 16);
        const auto latticeColumn = [&](std::int64_t k) {
            return static_cast<std::int32_t>((std::int64_t(2 * (k % nx) + 1) * view.Columns) / (2 * nx));
        };
        const auto latticeRow = [&](std::int64_t k) {
            return static_cast<std::int32_t>((std::int64_t(2 * (k / nx) + 1) * view.Rows) / (2 * ny));
        };
        std::vector<std::int32_t> lattice(std::size_t(nx) * std::size_t(ny));
        const bool complete = RunItems(
            std::int64_t(lattice.size()), threads,
            [&](std::int64_t k, const std::atomic<bool>& abandon) {
                std::int64_t skipped = 0;
                lattice[std::size_t(k)] = DeepPixelCount(*picture, latticeColumn(k), latticeRow(k), abandon, skipped);
                return lattice[std::size_t(k)] >= 0;
            },
            [&] { return !stop(); }, std::chrono::milliseconds(50));
        if (!complete)
            return nullptr;
        std::int32_t longest = static_cast<std::int32_t>(picture->Orbit.Length), column = -1, row = -1;
        for (std::size_t k = 0; k < lattice.size(); ++k)
            if (lattice[k] > longest) {
                longest = lattice[k];
                column = latticeColumn(std::int64_t(k));
                row = latticeRow(std::int64_t(k));
            }
        if (column < 0)
            break;
        DeepPixelPoint(view, column, row, view.Precision, cr, ci);
        picture->ReferenceColumn = column;
        picture->ReferenceRow = row;
    }
    return picture;
}

PixelState StartPixel(const DeepPicture& picture, std::int32_t column, std::int32_t row)
{
    PixelState p;
    p.dc = picture.Offsets.at(column, row);
    p.dcr = p.dc.re();
    p.dci = p.dc.im();
    p.wide = picture.Wide;
    return p;
}

std::int32_t WideSteps(const DeepPicture& picture, PixelState& p, const std::atomic<bool>& stop)
{
    const ReferenceOrbit& orbit = picture.Orbit;
    const SkipTable& table = picture.Table;
    const std::int64_t length = orbit.Length, limit = picture.Limit;
    for (std::int64_t passes = 1; p.n < limit; ++passes) {
        if ((passes & (StopCheckPasses - 1)) == 0 && stop.load(std::memory_order_relaxed)) [[unlikely]]
            return -2;
        double size = 0.0;
        if (!p.wdz.isZero()) {
            const std::int64_t exp = std::clamp<std::int64_t>(p.wdz.Exp, -1200, 1200);
            size = TimesPowerOfTwo(std::sqrt(p.wdz.normMantissa()), static_cast<int>(exp));
        }
        const int level = table.highest<false>(p.m, size, limit - p.n);
        if (level > 0) {
            const SkipStep& step = table.at(level, p.m);
            p.wdz = ComplexExp::fromDouble(step.Ar, step.Ai) * p.wdz + ComplexExp::fromDouble(step.Br, step.Bi) * p.dc;
            p.m += std::int64_t{1} << level;
            p.n += std::int64_t{1} << level;
            p.skipped += std::int64_t{1} << level;
            if (p.m == length) {
                p.wdz = orbit.Wide[std::size_t(p.m)] + p.wdz;
                p.m = 0;
            }
        } else {
            p.wdz = (orbit.Wide[std::size_t(p.m)].doubled() + p.wdz) * p.wdz + p.dc;
            ++p.m;
            ++p.n;
            const ComplexExp z = orbit.Wide[std::size_t(p.m)] + p.wdz;
            const double zr = z.re(), zi = z.im();
            const double norm = zr * zr + zi * zi;
            if (norm > NearCircle && (norm > 5 || EscapesNear(orbit, p.m, p.wdz))) [[unlikely]]
                return static_cast<std::int32_t>(p.n);
            if (p.m == length || z.smallerThan(p.wdz)) {
                p.wdz = z;
                p.m = 0;
            }
        }
        if (p.wdz.Exp > NarrowFrom) {
            p.wide = false;
            p.dzr = p.wdz.re();
            p.dzi = p.wdz.im();
            if (p.n < limit)
                return -1;
        }
    }
    return static_cast<std::int32_t>(limit);
}

int StartNextPixel(const DeepPicture& picture, std::int32_t row, std::int32_t& next, PixelState& p, std::int32_t& column,
                   std::int32_t* counts, std::int64_t& skipped, const std::atomic<bool>& stop)
{
    while (next < picture.View.Columns) {
        p = StartPixel(picture, next, row);
        column = next++;
        // A wide start first, alone, until it fits doubles.
        const std::int32_t count = p.wide ? WideSteps(picture, p, stop) : -1;
        if (count == -2)
            return -1;
        if (count < 0)
            return 1;
        skipped += p.skipped;
        counts[column] = count;
    }
    return 0;
}

namespace {

// One step of an offset held as doubles: the highest table level that holds, or one
// iteration (level 0's A = 2 Z_m, plus dz). Without a branch on the level, so that
// several pixels' steps overlap. True when the pixel escaped at p.n.
[[gnu::always_inline]] inline bool NarrowStep(const DeepPicture& picture, PixelState& p)
{
    const ReferenceOrbit& orbit = picture.Orbit;
    const SkipTable& table = picture.Table;
    const double dzr = p.dzr, dzi = p.dzi;
    const int level = table.highest<true>(p.m, dzr * dzr + dzi * dzi, picture.Limit - p.n);
    const SkipStep& step = table.at(level, p.m);
    const bool single = level == 0;
    // dz <- (A + dz) dz + dc for one iteration, A dz + B dc for a table's step.
    const double tr = step.Ar + (single ? dzr : 0.0), ti = step.Ai + (single ? dzi : 0.0);
    const double xr = tr * dzr - ti * dzi, xi = tr * dzi + ti * dzr;
    // dc itself for one iteration: B dc would turn an infinite dc into NaN.
    const double nr = single ? xr + p.dcr : xr + step.Br * p.dcr - step.Bi * p.dci;
    const double ni = single ? xi + p.dci : xi + step.Br * p.dci + step.Bi * p.dcr;
    const std::int64_t advance = std::int64_t{1} << level;
    p.m += advance;
    p.n += advance;
    p.skipped += advance - single;
    const double zr = orbit.Re[std::size_t(p.m)] + nr, zi = orbit.Im[std::size_t(p.m)] + ni;
    const double norm = zr * zr + zi * zi;
    // Far outside the circle (infinite too, for offsets beyond the doubles) no
    // rounding can bring z back in. A table's step never crosses it.
    if (norm > NearCircle && single && (norm > 5 || EscapesNear(orbit, p.m, nr, ni))) [[unlikely]]
        return true;
    // Rebase: once z comes closer to 0 than its offset, it is its own offset from
    // Z_0 = 0; the same at the orbit's end.
    const bool rebase = p.m == orbit.Length || (single && norm < nr * nr + ni * ni);
    p.dzr = rebase ? zr : nr;
    p.dzi = rebase ? zi : ni;
    p.m = rebase ? 0 : p.m;
    if (picture.Wide && std::fabs(p.dzr) + std::fabs(p.dzi) < WideBelow) [[unlikely]] {
        p.wide = true;
        p.wdz = ComplexExp::fromDouble(p.dzr, p.dzi);
    }
    return false;
}


// Pixels whose steps interleave on one thread.
constexpr int Lanes = 4;

// The counts of one row's pixels, Lanes at a time. False when `stop` was set.
bool ComputeDeepRowPlain(const DeepPicture& picture, std::int32_t row, std::int32_t* counts, const std::atomic<bool>& stop,
                    std::int64_t& skipped)
{
    const std::int64_t limit = picture.Limit;
    PixelState lanes[Lanes];
    std::int32_t column[Lanes];
    std::int32_t next = 0;
    int active = 0;
    bool stopped = false;
    const auto refill = [&](int k) {
        const int started = StartNextPixel(picture, row, next, lanes[k], column[k], counts, skipped, stop);
        stopped = stopped || started < 0;
        return started > 0;
    };
    for (int k = 0; k < Lanes; ++k)
        if (refill(k))
            active |= 1 << k;
    if (stopped)
        return false;
    std::int64_t passes = 0;
    while (active != 0) {
        if ((++passes & (StopCheckPasses / Lanes - 1)) == 0 && stop.load(std::memory_order_relaxed)) [[unlikely]]
            return false;
        for (int k = 0; k < Lanes; ++k) {
            if ((active & (1 << k)) == 0)
                continue;
            PixelState& p = lanes[k];
            std::int32_t count = -1;
            if (p.wide) [[unlikely]]
                count = WideSteps(picture, p, stop);
            else if (NarrowStep(picture, p))
                count = static_cast<std::int32_t>(p.n);
            else if (p.n >= limit)
                count = static_cast<std::int32_t>(limit);
            if (count == -2)
                return false;
            if (count >= 0) [[unlikely]] {
                skipped += p.skipped;
                counts[column[k]] = count;
                if (!refill(k))
                    active &= ~(1 << k);
                if (stopped)
                    return false;
            }
        }
    }
    return true;
}

} // namespace

namespace {

bool Always()
{
    return true;
}

const DeepKernel Kernels[] = {{"avx2", CpuRunsAvx2, ComputeDeepRowAvx2}, {"plain", Always, ComputeDeepRowPlain}};

} // namespace

std::span<const DeepKernel> DeepKernels()
{
    return Kernels;
}

const DeepKernel& ActiveDeepKernel()
{
    static const DeepKernel& active = [] () -> const DeepKernel& {
        // The escape-time kernel's choice, FERNOL_KERNEL's included: its vector variants
        // take the avx2 loop (there is no wider one), the others the plain loop.
        const std::string name = ActiveKernel().name;
        const bool vectors = (name == "avx2" || name == "avx512") && Kernels[0].runnable();
        return Kernels[vectors ? 0 : 1];
    }();
    return active;
}

std::int32_t DeepPixelCount(const DeepPicture& picture, std::int32_t column, std::int32_t row,
                            const std::atomic<bool>& stop, std::int64_t& skipped)
{
    PixelState p = StartPixel(picture, column, row);
    for (std::int64_t passes = 1; p.n < picture.Limit; ++passes) {
        if (p.wide) {
            const std::int32_t count = WideSteps(picture, p, stop);
            if (count == -2)
                return -1;
            if (count >= 0) {
                skipped += p.skipped;
                return count;
            }
            continue;
        }
        if ((passes & (StopCheckPasses - 1)) == 0 && stop.load(std::memory_order_relaxed)) [[unlikely]]
            return -1;
        if (NarrowStep(picture, p))
            break;
    }
    skipped += p.skipped;
    return static_cast<std::int32_t>(std::min<std::int64_t>(p.n, picture.Limit));
}

bool ComputeDeepCounts(const DeepPicture& picture, std::int32_t firstRow, std::span<std::int32_t> counts,
                       int threads, DeepCounters& counters, const std::function<bool()>& report,
                       std::chrono::milliseconds period, const DeepKernel& kernel)
{
    const std::int32_t columns = picture.View.Columns;
    const auto rows = static_cast<std::int64_t>(counts.size() / std::size_t(columns));
    return RunItems(
        rows, threads,
        [&](std::int64_t r, const std::atomic<bool>& stop) {
            std::int64_t iterations = 0, skipped = 0;
            std::int32_t* const rowCounts = counts.data() + std::size_t(r) * std::size_t(columns);
            if (!kernel.row(picture, firstRow + std::int32_t(r), rowCounts, stop, skipped))
                return false;
            for (std::int32_t c = 0; c < columns; ++c)
                iterations += rowCounts[c];
            counters.Iterations += iterations;
            counters.Skipped += skipped;
            counters.Pixels += columns;
            return true;
        },
        report, period);
}

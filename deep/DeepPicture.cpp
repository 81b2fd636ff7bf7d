#include "DeepPicture.h"

#include "Mpfr.h"

#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Loop passes between two looks at `stop`: about a millisecond of work.
constexpr std::int64_t StopCheckPasses = std::int64_t{1} << 19;
// A wide picture's pixel takes doubles once |dz| >= 2^(NarrowFrom - 1), and the wide
// form again below 2^WideBelow: dz^2 and dc then stay in the doubles' range or too
// small beside dz to matter.
constexpr std::int64_t NarrowFrom = -900;
constexpr double WideBelow = 0x1p-920;
// How often a reference that escapes is replaced by a longer-living pixel of a
// lattice of LatticeSide x LatticeSide * 9 / 16.
constexpr int ReferenceTries = 4;
constexpr std::int32_t LatticeSide = 32;
// Pixel steps below this exponent make a picture wide.
constexpr long WideStepExponent = -960;

// The highest level whose step from m holds for an offset of size `fits` and stays
// within the limit; 0 when none.
template <class Fits>
int SkipLevel(const SkipTable& table, std::int64_t m, std::int64_t n, std::int64_t limit, Fits&& fits)
{
    if (m < 1 || ((m - 1) & 1) != 0)
        return 0;
    int level = 0;
    for (int j = 1; j <= table.levels(); ++j) {
        if (j > 1 && (((m - 1) >> (j - 1)) & 1) != 0)
            break;
        const SkipStep* step = table.at(j, m);
        // Radii only shrink from level to level, so the first that fails ends the search.
        if (step == nullptr || n + (std::int64_t{1} << j) > limit || !fits(*step))
            break;
        level = j;
    }
    return level;
}

// Near the circle |z| = 2 the double sum Z + dz may have lost dz: there the escape is
// decided from |Z_m|^2 - 4 (exact to a double) + 2 Z.dz + |dz|^2.
constexpr double NearCircle = 4 - 0x1p-20;

bool EscapesNear(const ReferenceOrbit& orbit, std::int64_t m, double dzr, double dzi)
{
    const double zr = orbit.Re[std::size_t(m)], zi = orbit.Im[std::size_t(m)];
    return orbit.Beyond[std::size_t(m)] + 2 * (zr * dzr + zi * dzi) + (dzr * dzr + dzi * dzi) > 0;
}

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
        picture->Table = SkipTable();
        if (tables) {
            const auto started = std::chrono::steady_clock::now();
            picture->Table = SkipTable(picture->Orbit, picture->Offsets.Largest);
            picture->TableSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        }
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

std::int32_t DeepPixelCount(const DeepPicture& picture, std::int32_t column, std::int32_t row,
                            const std::atomic<bool>& stop, std::int64_t& skipped)
{
    const ReferenceOrbit& orbit = picture.Orbit;
    const double* const zre = orbit.Re.data();
    const double* const zim = orbit.Im.data();
    const std::int64_t length = orbit.Length;
    const std::int64_t limit = picture.Limit;
    const SkipTable& table = picture.Table;
    const ComplexExp dc = picture.Offsets.at(column, row);
    const double dcr = dc.re(), dci = dc.im();

    // The pixel's z_n is Z_m + dz.
    std::int64_t m = 0, n = 0, passes = 0;
    bool wide = picture.Wide;
    ComplexExp wdz;
    double dzr = 0.0, dzi = 0.0;
    while (n < limit) {
        if ((++passes & (StopCheckPasses - 1)) == 0 && stop.load(std::memory_order_relaxed)) [[unlikely]]
            return -1;
        if (wide) {
            const int level = SkipLevel(table, m, n, limit, [&](const SkipStep& step) {
                if (wdz.isZero())
                    return step.Radius > 0;
                const std::int64_t exp = std::clamp<std::int64_t>(wdz.Exp, -1200, 1200);
                return std::ldexp(std::sqrt(wdz.normMantissa()), static_cast<int>(exp)) < step.Radius;
            });
            if (level > 0) {
                const SkipStep& step = *table.at(level, m);
                wdz = ComplexExp::fromDouble(step.Ar, step.Ai) * wdz + ComplexExp::fromDouble(step.Br, step.Bi) * dc;
                m += std::int64_t{1} << level;
                n += std::int64_t{1} << level;
                skipped += std::int64_t{1} << level;
                if (m == length) {
                    wdz = orbit.Wide[std::size_t(m)] + wdz;
                    m = 0;
                }
            } else {
                wdz = (orbit.Wide[std::size_t(m)].doubled() + wdz) * wdz + dc;
                ++m;
                ++n;
                const ComplexExp z = orbit.Wide[std::size_t(m)] + wdz;
                const double zr = z.re(), zi = z.im();
                const double norm = zr * zr + zi * zi;
                if (norm > NearCircle && (norm > 5 || EscapesNear(orbit, m, wdz))) [[unlikely]]
                    return static_cast<std::int32_t>(n);
                if (m == length || z.smallerThan(wdz)) {
                    wdz = z;
                    m = 0;
                }
            }
            if (wdz.Exp > NarrowFrom) {
                wide = false;
                dzr = wdz.re();
                dzi = wdz.im();
            }
            continue;
        }

        const int level =
            SkipLevel(table, m, n, limit, [&](const SkipStep& step) { return dzr * dzr + dzi * dzi < step.Radius2; });
        if (level > 0) {
            const SkipStep& step = *table.at(level, m);
            const double nr = step.Ar * dzr - step.Ai * dzi + step.Br * dcr - step.Bi * dci;
            const double ni = step.Ar * dzi + step.Ai * dzr + step.Br * dci + step.Bi * dcr;
            m += std::int64_t{1} << level;
            n += std::int64_t{1} << level;
            skipped += std::int64_t{1} << level;
            if (m == length) {
                dzr = zre[m] + nr;
                dzi = zim[m] + ni;
                m = 0;
            } else {
                dzr = nr;
                dzi = ni;
            }
            continue;
        }
        // dz <- (2 Z + dz) dz + dc
        const double tr = 2 * zre[m] + dzr, ti = 2 * zim[m] + dzi;
        const double nr = tr * dzr - ti * dzi + dcr;
        const double ni = tr * dzi + ti * dzr + dci;
        ++m;
        ++n;
        const double zr = zre[m] + nr, zi = zim[m] + ni;
        const double norm = zr * zr + zi * zi;
        // Far outside the circle (infinite too, for offsets beyond the doubles) no
        // rounding can bring z back in.
        if (norm > NearCircle && (norm > 5 || EscapesNear(orbit, m, nr, ni))) [[unlikely]]
            return static_cast<std::int32_t>(n);
        // Rebase: once z comes closer to 0 than its offset, it is its own offset from Z_0 = 0.
        if (m == length || norm < nr * nr + ni * ni) {
            dzr = zr;
            dzi = zi;
            m = 0;
        } else {
            dzr = nr;
            dzi = ni;
        }
        if (picture.Wide && std::fabs(dzr) + std::fabs(dzi) < WideBelow) [[unlikely]] {
            wide = true;
            wdz = ComplexExp::fromDouble(dzr, dzi);
        }
    }
    return static_cast<std::int32_t>(limit);
}

bool ComputeDeepCounts(const DeepPicture& picture, std::int32_t firstRow, std::span<std::int32_t> counts,
                       int threads, DeepCounters& counters, const std::function<bool()>& report,
                       std::chrono::milliseconds period)
{
    const std::int32_t columns = picture.View.Columns;
    const auto rows = static_cast<std::int64_t>(counts.size() / std::size_t(columns));
    return RunItems(
        rows, threads,
        [&](std::int64_t r, const std::atomic<bool>& stop) {
            std::int64_t iterations = 0, skipped = 0;
            for (std::int32_t c = 0; c < columns; ++c) {
                const std::int32_t count = DeepPixelCount(picture, c, firstRow + std::int32_t(r), stop, skipped);
                if (count < 0)
                    return false;
                counts[std::size_t(r) * std::size_t(columns) + std::size_t(c)] = count;
                iterations += count;
            }
            counters.Iterations += iterations;
            counters.Skipped += skipped;
            counters.Pixels += columns;
            return true;
        },
        report, period);
}

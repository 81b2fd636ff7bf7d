/*
 * Draws the progress line and prints notices on the same stream. Each show() first prints the
 * notices, then redraws the bar if it is due; drawn_ records whether a bar stands on the current
 * line, and both the throttling and clear() go by it.
 */
#include "ProgressDisplay.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>

namespace {

constexpr auto RedrawPeriod = std::chrono::milliseconds(100);
constexpr int BarWidth = 30;

} // namespace

ProgressDisplay::ProgressDisplay(std::FILE* out, bool bar, std::int64_t totalPixels)
    : out_(out), bar_(bar), total_(totalPixels > 0 ? totalPixels : 1)
{
}

void ProgressDisplay::show(const RenderStatus& status)
{
    if (!status.Notices.isEmpty()) {
        // The bar has to go first, or a notice would be written over it. This also resets drawn_,
        // so the bar comes back at once below the notices without waiting for the redraw period.
        clear();
        for (const QString& notice : status.Notices)
            std::fprintf(out_, "fernol-render: %s\n", notice.toLocal8Bit().constData());
    }
    const Clock::time_point now = Clock::now();
    // The finished state is exempt from the period, so the last drawing shows 100%.
    if (!bar_ || (drawn_ && now - lastDrawn_ < RedrawPeriod && status.PixelsDone < total_))
        return;
    const double share = double(status.PixelsDone) / double(total_);
    const double seconds = std::chrono::duration<double>(now - start_).count();
    // An average since construction, not the current speed; while it is 0 no time left can be
    // told.
    const double rate = seconds > 0 ? double(status.PixelsDone) / seconds : 0;
    const std::string left = rate > 0 ? durationText(double(total_ - status.PixelsDone) / rate) : "-:--";
    // Relies on PixelsDone lying within 0 to total_, since the dots fill the remainder: a share of
    // 0.5 gives 15 marks and 15 dots.
    const int filled = static_cast<int>(share * BarWidth);
    std::fprintf(out_, "\r[%s%s] %5.1f%%  %s  %s left\x1b[K", std::string(std::size_t(filled), '#').c_str(),
                 std::string(std::size_t(BarWidth - filled), '.').c_str(), share * 100, rateText(rate).c_str(),
                 left.c_str());
    std::fflush(out_);
    lastDrawn_ = now;
    drawn_ = true;
}

void ProgressDisplay::clear()
{
    if (!drawn_)
        return;
    std::fputs("\r\x1b[K", out_);
    std::fflush(out_);
    drawn_ = false;
}

std::string ProgressDisplay::rateText(double pixelsPerSecond)
{
    char text[32];
    // The unit is chosen before rounding, so 999999 reads "1000.0 kpx/s".
    if (pixelsPerSecond >= 1e6)
        std::snprintf(text, sizeof text, "%.2f Mpx/s", pixelsPerSecond / 1e6);
    else if (pixelsPerSecond >= 1e3)
        std::snprintf(text, sizeof text, "%.1f kpx/s", pixelsPerSecond / 1e3);
    else
        std::snprintf(text, sizeof text, "%.0f px/s", pixelsPerSecond);
    return text;
}

std::string ProgressDisplay::durationText(double seconds)
{
    // Beyond 99999 hours the figure says nothing more.
    const auto total = static_cast<std::int64_t>(std::ceil(std::clamp(seconds, 0.0, 359999999.0)));
    char text[48];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d", total / 3600, int(total / 60 % 60), int(total % 60));
    else
        std::snprintf(text, sizeof text, "%d:%02d", int(total / 60), int(total % 60));
    return text;
}

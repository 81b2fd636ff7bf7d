#pragma once

#include <QScrollBar>

#include <functional>
#include <stdexcept>

namespace forms {

class EInvalidOperation : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A scroll bar with the VCL's rules. Min, Max and Position all go through one step
// that moves the position into the range and fires OnChange exactly when the
// position changed, from the user, from code or from a new range. Defaults: Min 0,
// Max 100, Position 0, SmallChange 1, LargeChange 1 (a click on an arrow or on the
// trough moves by those).
class ScrollBar : public QScrollBar {
    Q_OBJECT
public:
    explicit ScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);

    int min() const { return minimum(); }
    int max() const { return maximum(); }
    int position() const { return value(); }
    int smallChange() const { return singleStep(); }
    int largeChange() const { return pageStep(); }

    // Throw EInvalidOperation "Scrollbar property out of range" when Max < Min would
    // result. A change fired from code runs OnChange directly, so its exception
    // reaches the caller; a user's change runs it under the default error display.
    void setMin(int min);
    void setMax(int max);
    void setPosition(int position);
    void setParams(int position, int min, int max);
    void setSmallChange(int step) { setSingleStep(step); }
    void setLargeChange(int step) { setPageStep(step); }

    void setOnChange(std::function<void()> handler) { onChange_ = std::move(handler); }

private:
    void fireChange();

    std::function<void()> onChange_;
    bool settingFromCode_ = false;
};

} // namespace forms

#pragma once

#include <QFont>
#include <QString>
#include <QWidget>

#include <functional>
#include <initializer_list>

namespace forms {

// Labels are forms::Label (auto-sized); buttons and check boxes are plain QPushButton
// and QCheckBox, their events connected with connectGuarded(). A check box's OnClick is QCheckBox::clicked:
// it fires on a user's click (mouse or space bar) only; setChecked() from code fires
// no clicked, unlike the VCL, so code that wants the handler calls it itself.

// VCL cursor values.
constexpr int crDefault = 0;
constexpr int crArrow = -2;
constexpr int crCross = -3;
constexpr int crIBeam = -4;
constexpr int crHourGlass = -11;
constexpr int crAppStart = -19;

// "MS Sans Serif" height -11: an 8-point sans-serif (Liberation Sans here).
QFont defaultFont();

// A top-level window in the VCL's manner: caption, client size, controls at absolute
// places in the client area, tab order from a list, a VCL cursor value and a close
// query. A derived form runs its OnDestroy work at the start of its own destructor
// (the base cannot call into a derived part that is already gone).
class Form : public QWidget {
    Q_OBJECT
public:
    explicit Form(QWidget* parent = nullptr);

    QString caption() const { return windowTitle(); }
    void setCaption(const QString& caption) { setWindowTitle(caption); }
    // Position of the window's frame on the screen.
    void setPlace(int left, int top) { move(left, top); }
    void setClientSize(int width, int height) { resize(width, height); }
    int clientWidth() const { return width(); }
    int clientHeight() const { return height(); }

    // Makes control a child of the form at (left, top) with that size.
    void place(QWidget* control, int left, int top, int width, int height);
    // Focus order in the list's order.
    void setTabOrderList(std::initializer_list<QWidget*> controls);

    // crDefault, crHourGlass, ... (unknown values give the default cursor).
    void setCursorValue(int cursor);
    int cursorValue() const { return cursorValue_; }

    // Runs on every close request; leaving canClose false, or an exception (shown by
    // the default error display), keeps the window open.
    void setOnCloseQuery(std::function<void(bool& canClose)> handler) { onCloseQuery_ = std::move(handler); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<void(bool&)> onCloseQuery_;
    int cursorValue_ = crDefault;
};

} // namespace forms

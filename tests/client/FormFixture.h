#pragma once

#include "FernolCltU.h"

#include "forms/Dialogs.h"

#include <QRgb>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>

// The real main window on the offscreen platform, shown and exposed, with the unit's
// globals at their start values and every box recorded instead of shown.
class FormFixture {
public:
    FormFixture();
    ~FormFixture();

    TForm1& form() { return *form_; }
    // Texts of the boxes shown so far, oldest first.
    const QStringList& shown() const { return *shown_; }

private:
    std::shared_ptr<QStringList> shown_;
    forms::ScopedDialogHandler recorder_;
    std::unique_ptr<TForm1> form_;
};

// Independent of the form: the colour a pixel at (re, im) must get with this limit,
// as it reads on a 32-bit image (a COLORREF with high byte 1 is palette black).
QRgb expectedPixel(double re, double im, std::int32_t limit);

// The view rendered with square pixels from (reStart, imStart), the coordinates
// reached by repeated addition of (reEnd - reStart) / width. Only the first `pixels`
// pixels in row order are computed (all when negative); the rest stay white.
QImage expectedImage(double reStart, double reEnd, double imStart, int width, int height,
                     std::int32_t limit, int pixels = -1);

// A left-button drag on the paint box from `from` to `to`, released there.
void dragOn(QWidget* paintBox, QPoint from, QPoint to);

// Runs `act` at the `count`-th dispatch of events from now (1: the next), counted rather
// than timed, so that a run in progress cannot end before it by being fast: the window's
// runs dispatch after their first pixel, and then as often as their time allows.
void atDispatch(QObject* context, int count, std::function<void()> act);

// Runs the event loop until nothing is pending.
void settle();

// Makes the window the active one, as the window's keys need.
void activate(QWidget* window);

/*
 * Builds top-level windows whose controls sit at fixed coordinates, and decides whether a close
 * request goes through. The constructor sets the font on the form, so controls placed in it
 * inherit that font unless they have their own. A close request runs the stored query inside
 * guarded(), and the answer accepts or ignores the event.
 */
#include "Form.h"

#include "Dialogs.h"
#include "Label.h"

#include <QCloseEvent>
#include <QCursor>

namespace forms {

QFont defaultFont()
{
    QFont font;
    // Liberation Sans keeps Arial's metrics, close to the designed font's widths.
    font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")});
    font.setStyleHint(QFont::SansSerif);
    font.setPointSize(8);
    return font;
}

Form::Form(QWidget* parent)
    : QWidget(parent, Qt::Window)
{
    setFont(defaultFont());
}

void Form::place(QWidget* control, int left, int top, int width, int height)
{
    if (control->parentWidget() != this)
        control->setParent(this);
    control->setGeometry(left, top, width, height);
    // Setting the same value again refits an auto-sized label to its caption, so width and height
    // hold only for labels with auto-size off.
    if (auto* label = qobject_cast<Label*>(control))
        label->setAutoSize(label->autoSize());
}

void Form::setTabOrderList(std::initializer_list<QWidget*> controls)
{
    QWidget* previous = nullptr;
    for (QWidget* control : controls) {
        // Qt links pairs: a, b, c becomes a-b, then b-c. The controls must already share a window,
        // so place them first.
        if (previous)
            QWidget::setTabOrder(previous, control);
        previous = control;
    }
}

void Form::setCursorValue(int cursor)
{
    cursorValue_ = cursor;
    switch (cursor) {
    case crArrow:
        setCursor(Qt::ArrowCursor);
        break;
    case crCross:
        setCursor(Qt::CrossCursor);
        break;
    case crIBeam:
        setCursor(Qt::IBeamCursor);
        break;
    case crHourGlass:
        setCursor(Qt::WaitCursor);
        break;
    case crAppStart:
        setCursor(Qt::BusyCursor);
        break;
    default:
        unsetCursor();
    }
}

void Form::closeEvent(QCloseEvent* event)
{
    bool canClose = true;
    if (onCloseQuery_) {
        // Stays true if the handler throws before the lambda's last line, which overrules a
        // canClose the handler had already set.
        bool failed = true;
        guarded([&] {
            onCloseQuery_(canClose);
            failed = false;
        });
        if (failed)
            canClose = false;
    }
    if (canClose)
        event->accept();
    else
        event->ignore();
}

} // namespace forms

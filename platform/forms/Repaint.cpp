#include "Repaint.h"

#include "PaintBox.h"

#include <QApplication>
#include <QEvent>

namespace forms {

void repaintWindows()
{
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (!window->isVisible())
            continue;
        if (auto* box = qobject_cast<PaintBox*>(window))
            box->repaintNow();
        for (PaintBox* box : window->findChildren<PaintBox*>())
            box->repaintNow();
        // What a dispatch of the window's own update request would paint.
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(window, &request);
    }
}

} // namespace forms

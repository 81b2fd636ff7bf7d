/*
 * Filters the application's events to record what is delivered while the thread is blocked in a
 * wait. Paints of the paint box are counted, and a paint also posts a mouse move as bait; if that
 * move or another listed event is delivered before the wait ends, its type and target are noted.
 */
#include "DistributedWaitWatch.h"

#include "BlockedWait.h"
#include "FernolCltU.h"

#include <QApplication>
#include <QMetaEnum>
#include <QMouseEvent>

namespace {

bool dispatchedOnly(QEvent::Type type)
{
    switch (type) {
    case QEvent::Timer:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
        return true;
    default:
        return false;
    }
}

} // namespace

WaitWatch::WaitWatch(TForm1& form) : form_(form)
{
    qApp->installEventFilter(this);
}

WaitWatch::~WaitWatch()
{
    qApp->removeEventFilter(this);
}

bool WaitWatch::eventFilter(QObject* watched, QEvent* event)
{
    const bool inWait = rpc::BlockedWait::active();
    if (watched == form_.PaintBox1 && event->type() == QEvent::MouseMove)
        movePosted_ = false;
    if (inWait && dispatchedOnly(event->type())) {
        dispatchedInWait_ << QStringLiteral("%1 to %2").arg(
            QString::fromLatin1(QMetaEnum::fromType<QEvent::Type>().valueToKey(event->type())), watched->objectName());
    }
    if (inWait && watched == form_.PaintBox1 && event->type() == QEvent::Paint) {
        ++paintsInWait_;
        if (!movePosted_) {
            // The flag stays set until a mouse move reaches the paint box, so five paints with no
            // move delivered between them queue one move, not five.
            movePosted_ = true;
            const QPointF at(2, 2);
            QCoreApplication::postEvent(form_.PaintBox1, new QMouseEvent(QEvent::MouseMove, at, form_.PaintBox1->mapToGlobal(at),
                                                                         Qt::NoButton, Qt::NoButton, Qt::NoModifier));
        }
    }
    // The event is passed on to its target; the filter does not consume it.
    return false;
}

#include "FernolServU.h"

#include "ComServer.h"
#include "JobCommutes.h"

#include "forms/Dialogs.h"
#include "forms/MessagePump.h"

#include "OrphanNotice.h"

#include <QCloseEvent>

#include <algorithm>
#include <utility>

TServerForm* ServerForm = nullptr;

namespace {
constexpr int CalcLinePeriodMs = 100;
QString CalcLineText(std::int32_t row)
{
    return QStringLiteral("Calc, Line: ") + QString::number(row);
}
} // namespace

TServerForm::TServerForm(ComServer& server, QWidget* parent)
    : forms::Form(parent)
    , Label1(new QLabel(QStringLiteral("Status:"), this))
    , lStatus(new QLabel(QStringLiteral("lStatus"), this))
    , server_(server)
{
    setObjectName(QStringLiteral("ServerForm"));
    setCaption(QStringLiteral("ServerForm"));
    setFont(forms::defaultFont());
    // 287 x 142 is the outer size; the frame takes 8 x 27 of it.
    setPlace(499, 180);
    setClientSize(279, 115);
    Label1->setObjectName(QStringLiteral("Label1"));
    lStatus->setObjectName(QStringLiteral("lStatus"));
    place(Label1, 16, 8, 33, 13);
    place(lStatus, 64, 8, 32, 13);
    calcLineTimer_.setSingleShot(true);
    connect(&calcLineTimer_, &QTimer::timeout, this, [this] {
        ApplyStatus(CalcLineText(pendingCalcLine_));
        calcLineShown_.start();
    });
    // Calls reach the window through the global from its creation on.
    ServerForm = this;
    FormCreate();
    rpc::setOrphanHandler([this](ole::IUnknown& object) { DropUnreachable(object); });
    rpc::setCommutingRule([this](const rpc::Change& change) { return ChangeCommutesWithJob(change, runningJob_); });
}

TServerForm::~TServerForm()
{
    if (ServerForm == this)
        ServerForm = nullptr;
    forms::setIdleHandler({});
    rpc::setOrphanHandler({});
    rpc::setCommutingRule({});
    PendingCalc.Clear();
}

void TServerForm::DropUnreachable(ole::IUnknown& object)
{
    const ole::ComPtr<IFernolCalc> calc = ole::ComPtr<ole::IUnknown>(&object).as<IFernolCalc>();
    if (!calc)
        return;
    // The engine's check after each pixel ends a running job whose calculator stopped.
    calc->StopCalc();
    PendingCalc.Remove(calc.get());
}

void TServerForm::FormCreate()
{
    forms::setIdleHandler([this](bool& done) { AppIdle(done); });
    SetStatus(QStringLiteral("Idle"));
}

void TServerForm::CloseServer()
{
    closingFromCode_ = true;
    close();
    closingFromCode_ = false;
    if (std::exception_ptr error = std::exchange(closeError_, nullptr))
        std::rethrow_exception(error);
}

void TServerForm::SetStatus(const QString& text)
{
    calcLineTimer_.stop();
    calcLineShown_.invalidate();
    ApplyStatus(text);
}

void TServerForm::ShowCalcLine(std::int32_t row)
{
    pendingCalcLine_ = row;
    if (calcLineTimer_.isActive())
        return;
    const qint64 since = calcLineShown_.isValid() ? calcLineShown_.elapsed() : CalcLinePeriodMs;
    if (since >= CalcLinePeriodMs) {
        ApplyStatus(CalcLineText(row));
        calcLineShown_.start();
    } else {
        calcLineTimer_.start(static_cast<int>(CalcLinePeriodMs - since));
    }
}

void TServerForm::ApplyStatus(const QString& text)
{
    // The label fits its text, as an auto-sized label does. Measuring costs a text
    // layout, so it is done when the length changes: digits are equally wide.
    const bool remeasure = text.size() != lStatus->text().size();
    lStatus->setText(text);
    if (remeasure)
        lStatus->resize(std::max(lStatus->sizeHint().width(), 32), 13);
}

void TServerForm::closeEvent(QCloseEvent* event)
{
    forms::Form::closeEvent(event);
    if (!event->isAccepted())
        return;
    try {
        server_.Terminate();
        // Closing only asks the loop to end (a running job finishes first); the
        // window stays until it is destroyed after the loop.
        event->ignore();
    } catch (const std::exception& error) {
        event->ignore();
        if (closingFromCode_)
            closeError_ = std::current_exception();
        else
            forms::showException(error);
    }
}

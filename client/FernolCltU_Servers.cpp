#include "FernolCltU.h"

#include "TransportFailure.h"

#include "OleErrors.h"
#include "SafeFernolCalc.h"
#include "forms/Dialogs.h"
#include "forms/MessagePump.h"

#include <QPointer>

namespace {

// Codes up to 32 count as blank, so tabs do too, and an empty line is blank; a no-break space
// (160) is not.
bool IsBlank(const QString& line)
{
    for (const QChar ch : line)
        if (ch.unicode() > 32)
            return false;
    return true;
}

// Entries as they stand now; one that goes away meanwhile reads as null.
QList<QPointer<TCalcObject>> Snapshot(const QList<TCalcObject*>& entries)
{
    return {entries.begin(), entries.end()};
}

} // namespace

void TForm1::bConnectClick()
{
    if (ServerBox->lineCount() == 0) {
        forms::showMessage(QStringLiteral("Bitte erst Servernamen in die Box eintragen..."));
        return;
    }
    bConnect->setEnabled(false);
    bConnect->setText(QStringLiteral("Wait..."));
    setCursorValue(forms::crHourGlass);

    // Runs backwards so that a deletion does not shift lines still to be checked.
    for (int i = ServerBox->lineCount() - 1; i >= 0; --i)
        if (IsBlank(ServerBox->line(i)))
            ServerBox->deleteLine(i);

    int i = 0;
    while (i < ServerBox->lineCount()) {
        forms::processAllMessages();
        auto* entry = new TCalcObject(this);
        try {
            entry->ServerName = ServerBox->line(i);
            entry->Calc = CoFernolCalc::CreateRemote(entry->ServerName);
            forms::processAllMessages();
            CalcObjects.append(entry);
        } catch (const std::exception& error) {
            forms::showMessage(entry->ServerName + QStringLiteral(": ") + QString::fromUtf8(error.what()));
            delete entry;
            // The list size, not i, names the line being tried: a calculator lost while messages
            // ran has moved it up.
            ServerBox->deleteLine(static_cast<int>(CalcObjects.size()));
        }
        // Entry i belongs to line i: a calculator lost meanwhile took its line along.
        i = static_cast<int>(CalcObjects.size());
    }

    if (CalcObjects.isEmpty()) {
        bConnect->setEnabled(true);
        bConnect->setText(QStringLiteral("Connect"));
    } else {
        BarServersUsed->setEnabled(true);
        // The maximum is raised before the minimum, since FitServerControls may have left the
        // range at 0 to 0.
        BarServersUsed->setMax(static_cast<int>(CalcObjects.size()));
        BarServersUsed->setMin(1);
        BarServersUsed->setPosition(static_cast<int>(CalcObjects.size()));
        cLocal->setEnabled(true);
        bStart->setEnabled(true);
        bConnect->hide();
    }
    setCursorValue(forms::crDefault);
}

void TForm1::cLocalClick()
{
    if (cLocal->isChecked()) {
        auto* entry = new TCalcObject(this);
        CalcObjects.append(entry);
        entry->ServerName = QStringLiteral("\"LOCAL\"");
        ServerBox->addLine(entry->ServerName);
        try {
            entry->Calc = CoFernolCalc::Create();
        } catch (...) {
            // No entry stays without a calculator: take it back with its line.
            CalcObjects.removeOne(entry);
            delete entry;
            ServerBox->deleteLine(ServerBox->lineCount() - 1);
            cLocal->setChecked(false);
            throw;
        }
        return;
    }
    if (CalcObjects.isEmpty())
        return;
    // cLocal is enabled only after connecting, so the local calculator was appended behind the
    // remote ones.
    TCalcObject* entry = CalcObjects.takeLast();
    // The plan knows holders by address, so this one must leave it before the delete; a new entry
    // could get the same address.
    Strips.Forget(entry);
    entry->Calc = nullptr;
    delete entry;
    ServerBox->deleteLine(ServerBox->lineCount() - 1);
    FitServerControls();
}

void TForm1::StopCalculators()
{
    // A stopped run delivers nothing more, so nothing is handed out again either.
    Strips.Stop();
    for (const QPointer<TCalcObject>& entry : Snapshot(CalcObjects)) {
        if (!entry)
            continue;
        Reach(entry, [&] { entry->Job().stop(); });
    }
}

// The calls run as one unit: the first that throws skips the rest. After a false return the entry
// has been deleted and must not be touched. Other errors pass through to the caller and leave the
// entry in the list.
bool TForm1::Reach(TCalcObject* entry, const std::function<void()>& calls)
{
    try {
        calls();
        return true;
    } catch (const ole::EOleSysError& error) {
        if (!IsTransportFailure(error.ErrorCode))
            throw;
        DropLostCalculator(entry, error);
        return false;
    }
}

void TForm1::DropLostCalculator(TCalcObject* entry, const ole::EOleSysError& error)
{
    const qsizetype index = CalcObjects.indexOf(entry);
    if (index < 0)
        return; // dropped already, by a nested call
    const bool wasLocal = cLocal->isChecked() && index == CalcObjects.size() - 1;
    const QString name = entry->ServerName;
    std::optional<JobStrip> handedBack;
    if (const std::optional<CalcParams> job = entry->Job().handBack())
        handedBack = JobStrip{job->ColStart, job->Cols};
    Strips.Lost(entry, handedBack);
    // List and memo stay in step before anything else can run.
    CalcObjects.removeAt(index);
    ServerBox->deleteLine(static_cast<int>(index));
    delete entry;
    if (wasLocal)
        cLocal->setChecked(false);
    FitServerControls();
    forms::showMessage(name + QStringLiteral(": ") + QString::fromUtf8(error.what()));
    HandOutQueuedStrips();
}

void TForm1::FitServerControls()
{
    // Three entries with cLocal checked make two remote ones, so a maximum of 3 drops to 2. The
    // maximum is only lowered here; bConnectClick raises it.
    const auto remote = static_cast<int>(CalcObjects.size()) - (cLocal->isChecked() ? 1 : 0);
    if (remote >= 1) {
        if (BarServersUsed->max() > remote)
            BarServersUsed->setMax(remote);
    } else if (BarServersUsed->max() > 0) {
        BarServersUsed->setMin(0);
        BarServersUsed->setMax(0);
        BarServersUsed->setEnabled(false);
    }
    // While bConnectClick is still running its button is visible, and it sets the controls itself
    // at the end.
    if (CalcObjects.isEmpty() && bConnect->isHidden()) {
        // Every calculator is gone: the user may connect again.
        bStart->setEnabled(false);
        cLocal->setChecked(false);
        cLocal->setEnabled(false);
        bConnect->setText(QStringLiteral("Connect"));
        bConnect->setEnabled(true);
        bConnect->show();
    }
}

void TForm1::HandOutQueuedStrips()
{
    for (const QPointer<TCalcObject>& entry : Snapshot(CalcObjects)) {
        if (!Strips.HasQueued())
            return;
        if (entry && Strips.ShouldTakeQueued(entry, entry->Job().held().has_value()))
            SendNextJob(entry);
    }
}

#pragma once

#include "CalcQueue.h"
#include "JobBuffer.h"

#include "forms/Form.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QTimer>

#include <exception>

class ComServer;

// The status window: "Idle", or the row the engine is computing.
class TServerForm : public forms::Form {
    Q_OBJECT
public:
    explicit TServerForm(ComServer& server, QWidget* parent = nullptr);
    ~TServerForm() override;

    QLabel* Label1;
    QLabel* lStatus;
    CalcQueue PendingCalc;
    // Jobs whose pixel buffer would be larger are refused before their first row.
    std::int64_t MaxJobBytes = DefaultMaxJobBytes;

    void FormCreate();
    // Closes the window exactly as its close box does; an error of the close check
    // is raised to the caller.
    void CloseServer();
    void AppIdle(bool& Done);
    void Calculate();
    // A calculator that no client can reach any more because its last connection ended:
    // its queued job is dropped and its running one ends at the next pixel, without a
    // result, instead of keeping every other job and the server's end waiting.
    void DropUnreachable(ole::IUnknown& calc);

    void SetStatus(const QString& text);
    // "Calc, Line: " and the row. Shown at most every 100 ms, the newest row always
    // within that: fast rows would spend more time drawing the label than their pixels,
    // and nobody reads faster.
    void ShowCalcLine(std::int32_t row);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ComServer& server_;
    bool closingFromCode_ = false;
    std::exception_ptr closeError_;
    QElapsedTimer calcLineShown_;
    QTimer calcLineTimer_;
    std::int32_t pendingCalcLine_ = 0;
    // The calculator whose job Calculate runs (its IUnknown), while it runs.
    const ole::IUnknown* runningJob_ = nullptr;
    void ApplyStatus(const QString& text);
};

// The one status window, the application's main window; calculators reach the
// queue and the close through it.
extern TServerForm* ServerForm;

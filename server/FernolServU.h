#pragma once

#include "CalcQueue.h"

#include "forms/Form.h"

#include <QLabel>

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

    void FormCreate();
    // Closes the window exactly as its close box does; an error of the close check
    // is raised to the caller.
    void CloseServer();
    void AppIdle(bool& Done);
    void Calculate();

    void SetStatus(const QString& text);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    ComServer& server_;
    bool closingFromCode_ = false;
    std::exception_ptr closeError_;
};

// The one status window, the application's main window; calculators reach the
// queue and the close through it.
extern TServerForm* ServerForm;

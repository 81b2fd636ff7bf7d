#pragma once

#include "StartMode.h"

#include <QString>

#include <functional>

// The server's own state as the object runtime sees it: how it was started, how many
// calculators live, and the two rules by which it ends.
class ComServer {
public:
    explicit ComServer(StartMode mode);

    StartMode Mode() const { return mode_; }
    bool StartedByAutomation() const { return mode_ == StartMode::Automation; }
    int ObjectCount() const { return objectCount_; }

    // Each calculator counts itself when created and uncounts itself when destroyed.
    // In a server started by the runtime the last one gone posts the quit.
    void CountObject();
    void UncountObject();

    // The check before the application ends: true when it may. A server started by
    // the runtime with live calculators asks the local user first.
    bool CanTerminate();
    // Closing the main window: runs the check and posts the quit when it passes.
    bool Terminate();

    // Posting the quit; tests replace it to watch it.
    void SetQuitHandler(std::function<void()> handler) { quit_ = std::move(handler); }

    static QString AutomationWarningText();

private:
    void PostQuit();

    StartMode mode_;
    int objectCount_ = 0;
    std::function<void()> quit_;
};

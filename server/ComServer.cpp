#include "ComServer.h"

#include "forms/Dialogs.h"

#include <QCoreApplication>
#include <QMetaObject>

ComServer::ComServer(StartMode mode)
    : mode_(mode)
{
}

void ComServer::CountObject()
{
    ++objectCount_;
}

void ComServer::UncountObject()
{
    if (--objectCount_ == 0 && StartedByAutomation())
        PostQuit();
}

bool ComServer::CanTerminate()
{
    if (!StartedByAutomation() || objectCount_ <= 0)
        return true;
    return forms::messageBox(AutomationWarningText(), QStringLiteral("Automation Warning"), forms::MsgButtons::YesNo,
                             forms::MsgIcon::Warning, forms::MsgAnswer::No)
        == forms::MsgAnswer::Yes;
}

bool ComServer::Terminate()
{
    if (!CanTerminate())
        return false;
    PostQuit();
    return true;
}

QString ComServer::AutomationWarningText()
{
    return QStringLiteral("This application has been launched via Automation, and one or more clients currently "
                          "have references to this application.  This application should be closed from a client, "
                          "and manually closing ")
        + QStringLiteral("this application will likely cause your client application(s) to fail.")
        + QStringLiteral("\n\nAre you sure you want to close this application?");
}

void ComServer::PostQuit()
{
    if (quit_) {
        quit_();
        return;
    }
    // Posted, not called: the call that brought us here (a release, a Shutdown) gets
    // its answer first. Retrieved during a job, the quit only ends the main loop once
    // the idle callback running the job has returned.
    if (QCoreApplication* app = QCoreApplication::instance())
        QMetaObject::invokeMethod(app, [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
}

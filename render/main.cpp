#include "CallThread.h"
#include "RenderProgram.h"
#include "RuntimeDirectory.h"

#include <QCoreApplication>

#include <clocale>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv)
{
    rpc::quietMissingRuntimeDirectory();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fernol-render"));
    // Qt takes the user's locale; every number this program prints stays in the C one.
    std::setlocale(LC_NUMERIC, "C");
    const int status = RunRenderProgram(QCoreApplication::arguments().mid(1));
    // A thread left in a call to a server that does not answer (or deep in a pixel)
    // may still touch what the destructors would take away.
    if (CallThread::anyLeftRunning()) {
        std::fflush(nullptr);
        std::_Exit(status);
    }
    return status;
}

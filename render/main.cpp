#include "RenderProgram.h"
#include "RuntimeDirectory.h"

#include <QCoreApplication>

#include <clocale>

int main(int argc, char** argv)
{
    rpc::quietMissingRuntimeDirectory();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fernol-render"));
    // Qt takes the user's locale; every number this program prints stays in the C one.
    std::setlocale(LC_NUMERIC, "C");
    return RunRenderProgram(QCoreApplication::arguments().mid(1));
}

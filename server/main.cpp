#include "ServerCommandLine.h"
#include "ServerProgram.h"

#include "KernelChoice.h"
#include "KeyFile.h"
#include "LargeBuffers.h"
#include "RuntimeDirectory.h"
#include "RpcError.h"

#include <QApplication>
#include <QLoggingCategory>

#include <iostream>

namespace {

// Without a display the server still runs, on the offscreen platform; with an X display
// it tries that first and falls back to offscreen when the display cannot be opened,
// which Qt alone would answer by aborting. True when that fallback is armed.
bool ChoosePlatform()
{
    if (!qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        return false;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        if (qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return false;
    }
    if (!qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        return false;
    qputenv("QT_QPA_PLATFORM", "xcb;offscreen");
    // The failed try's own warnings would read as if the program were broken.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.qpa.xcb=false\nqt.qpa.plugin=false"));
    return true;
}

void ReportPlatform(bool fallbackArmed)
{
    if (!fallbackArmed)
        return;
    QLoggingCategory::setFilterRules(QString());
    if (QGuiApplication::platformName() == QLatin1String("offscreen"))
        std::cerr << "FernolServ: cannot open the display \"" << qgetenv("DISPLAY").toStdString()
                  << "\"; running on the offscreen platform, without a visible window" << std::endl;
}

} // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    ServerCommandLine commandLine;
    try {
        commandLine = ServerCommandLine::Parse(arguments);
    } catch (const ECommandLineError& error) {
        std::cerr << "FernolServ: " << error.what() << std::endl;
        return 2;
    }
    if (commandLine.Help) {
        std::cout << ServerCommandLine::HelpText().toStdString() << '\n' << KernelHelpLine();
        return 0;
    }
    if (!commandLine.NewKeyFile.isEmpty()) {
        try {
            std::cout << rpc::writeNewKeyFile(commandLine.NewKeyFile).toStdString() << std::endl;
            return 0;
        } catch (const rpc::ERpcError& error) {
            std::cerr << "FernolServ: " << error.what() << std::endl;
            return 1;
        }
    }

    rpc::keepLargeBuffers();
    rpc::quietMissingRuntimeDirectory();
    const bool fallbackArmed = ChoosePlatform();
    QApplication app(argc, argv);
    ReportPlatform(fallbackArmed);
    QApplication::setApplicationName(QStringLiteral("FernolServ"));
    QApplication::setQuitOnLastWindowClosed(false);
    return RunServer(commandLine);
}

#include "ServerCommandLine.h"
#include "ServerProgram.h"

#include "KeyFile.h"
#include "RpcError.h"

#include <QApplication>

#include <iostream>

namespace {

// Without a display the server still runs, on the offscreen platform.
void ChoosePlatform()
{
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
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
        std::cout << ServerCommandLine::HelpText().toStdString();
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

    ChoosePlatform();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("FernolServ"));
    QApplication::setQuitOnLastWindowClosed(false);
    return RunServer(commandLine);
}

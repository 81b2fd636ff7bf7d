// A client that creates one calculator on this machine, says so, and then waits to be
// killed: the server must release the calculator when the connection dies.
#include "FernolServ_TLB.h"

#include <QCoreApplication>

#include <cstdio>
#include <exception>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    try {
        ole::ComPtr<IFernolCalc> calc = CoFernolCalc::Create();
        calc->Set_Cols(5);
        std::printf("ready\n");
        std::fflush(stdout);
        return QCoreApplication::exec();
    } catch (const std::exception& error) {
        std::printf("error: %s\n", error.what());
        return 1;
    }
}

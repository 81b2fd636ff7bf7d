// A client that creates one calculator on this machine, says so, and then waits to be
// killed: the server must release the calculator when the connection dies. With
// `deep` it first starts a job of deep pixels that would take hours and queues a second
// one on another calculator, and says so once the engine computes the first; then each
// line it reads on stdin is answered with the first job's CurLine as it is then.
#include "FernolServ_TLB.h"

#include "CalcParams.h"
#include "SlowOrbits.h"

#include <QCoreApplication>
#include <QThread>

#include <cstdio>
#include <cstring>
#include <exception>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const bool deep = argc > 1 && std::strcmp(argv[1], "deep") == 0;
    try {
        ole::ComPtr<IFernolCalc> calc = CoFernolCalc::Create();
        ole::ComPtr<IFernolCalc> queued;
        calc->Set_Cols(5);
        if (deep) {
            // The cusp c = 1/4 neither escapes nor repeats at this limit. Pixels of some
            // milliseconds, so that other clients' calls wait for none long, in rows of
            // a few so that CurLine moves.
            const CalcParams job{.Cols = 4, .Lines = 250000, .CurLine = -1, .IterMax = 1000000,
                                 .ReStart = slow::CuspRe, .ImStart = slow::CuspIm};
            calc->SetAll(WriteCalcParams(job));
            calc->StartCalc();
            queued = CoFernolCalc::Create();
            queued->SetAll(WriteCalcParams(job));
            queued->StartCalc();
            std::int32_t line = -1;
            while (calc->Get_CurLine(&line) == ole::S_OK && line < 0)
                QThread::msleep(10);
        }
        std::printf("ready\n");
        std::fflush(stdout);
        char request[64];
        while (deep && std::fgets(request, sizeof request, stdin)) {
            std::int32_t line = -2;
            calc->Get_CurLine(&line);
            std::printf("line %d\n", int(line));
            std::fflush(stdout);
        }
        return QCoreApplication::exec();
    } catch (const std::exception& error) {
        std::printf("error: %s\n", error.what());
        return 1;
    }
}

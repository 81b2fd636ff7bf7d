// A tiny server of the test class for tests that cross processes. Serves
// CLSID_TestProcess on the local socket, and with --listen HOST:PORT --key-file PATH on
// TLS too (printing "port N"). Started with -Embedding it ends once its last object is
// gone; a second server of the class exits with code 3.

#include "Endpoint.h"
#include "RpcError.h"
#include "TestInterface.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const bool embedding = args.contains(QStringLiteral("-Embedding"));
    auto option = [&](const char* name) {
        const qsizetype at = args.indexOf(QLatin1String(name));
        return at >= 0 && at + 1 < args.size() ? args.at(at + 1) : QString();
    };

    registerTestInterface();
    registerTestClass(CLSID_TestProcess);
    rpc::Endpoint endpoint;
    try {
        if (endpoint.listenLocal(CLSID_TestProcess) == rpc::Endpoint::LocalStart::AlreadyRunning) {
            std::fprintf(stderr, "Another server already serves this class\n");
            return 3;
        }
        if (const QString listen = option("--listen"); !listen.isEmpty()) {
            endpoint.listenTcp(listen, option("--key-file"));
            std::printf("port %u\n", unsigned(endpoint.tcpPort()));
            std::fflush(stdout);
        }
    } catch (const rpc::ERpcError& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }

    QTimer lastObjectGone;
    QObject::connect(&lastObjectGone, &QTimer::timeout, &app, [&] {
        const TestCounters& c = testCounters();
        if (embedding && c.created > 0 && c.created == c.destroyed)
            app.quit();
    });
    lastObjectGone.start(10);
    return app.exec();
}

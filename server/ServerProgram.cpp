#include "ServerProgram.h"

#include "ComServer.h"
#include "FernolServU.h"
#include "FernolServ_COM.h"
#include "ServerRegistration.h"

#include "ClassObjects.h"
#include "ClassRegistry.h"
#include "Endpoint.h"
#include "FernolCalcStub.h"
#include "FernolServTypeLibrary.h"
#include "ListenSockets.h"
#include "RpcError.h"

#include "KernelChoice.h"

#include "forms/Dialogs.h"
#include "forms/MessagePump.h"

#include <QApplication>

#include <iostream>
#include <memory>
#include <optional>

namespace {

// The listening sockets the service manager handed over: one of each kind at most.
struct HandedSockets {
    std::optional<rpc::ListenSocket> local;
    std::optional<rpc::ListenSocket> tcp;
};

HandedSockets TakeHandedSockets()
{
    HandedSockets handed;
    for (const rpc::ListenSocket& socket : rpc::takeListenSockets()) {
        std::optional<rpc::ListenSocket>& slot = socket.kind == rpc::ListenSocket::Kind::Local ? handed.local : handed.tcp;
        if (slot)
            throw rpc::ERpcError("FernolServ serves one Unix and one TCP socket from the service manager at most; "
                                 "it was handed more");
        slot = socket;
    }
    return handed;
}

} // namespace

int RunServer(const ServerCommandLine& commandLine)
{
    using forms::failAtStart;
    try {
        ActiveKernel();
    } catch (const EKernelChoice& error) {
        return failAtStart(error);
    }
    ComServer server(commandLine.Mode);
    try {
        const ole::TypeLibrary library = LoadFernolServTypeLibrary();
        ole::ClassRegistry registry;
        if (commandLine.Mode == StartMode::UnregServer) {
            UnregisterServer(registry, library);
            return 0;
        }
        RegisterServer(registry, library, QCoreApplication::applicationFilePath());
        if (commandLine.Mode == StartMode::RegServer)
            return 0;
    } catch (const std::exception& error) {
        return failAtStart(error);
    }

    RegisterFernolCalcStub();
    const int cookie = RegisterFernolCalcFactory(server);
    struct Revoke {
        int cookie;
        ~Revoke() { rpc::revokeClassObject(cookie); }
    } revoke{cookie};

    auto endpoint = std::make_unique<rpc::Endpoint>();
    try {
        const HandedSockets handed = TakeHandedSockets();
        if (handed.tcp && !commandLine.Listen.isEmpty())
            throw rpc::ERpcError("--listen is not for a server that was handed its TCP socket");
        const std::string tcpAddress = handed.tcp ? "the TCP socket it was handed" : commandLine.Listen.toStdString();
        if (handed.local) {
            // Handed sockets are served as they are; whoever made them keeps their files.
            endpoint->serveLocal(*handed.local, CLASS_FernolCalc);
        } else if (endpoint->listenLocal(CLASS_FernolCalc) == rpc::Endpoint::LocalStart::AlreadyRunning) {
            // Two activations raced: the other server serves them both.
            if (commandLine.Mode == StartMode::Automation && !handed.tcp)
                return 0;
            // One server per core on a machine is how its cores are used for remote
            // clients; only the local socket is the first server's.
            if (tcpAddress.empty()) {
                std::cerr << "FernolServ: another FernolServ already serves this user; close it first."
                          << std::endl;
                return 1;
            }
            std::cerr << "FernolServ: another FernolServ serves this user's local clients; this one serves "
                      << tcpAddress << " only." << std::endl;
        }
        if (handed.tcp)
            endpoint->serveTcp(*handed.tcp, commandLine.KeyFile);
        else if (!commandLine.Listen.isEmpty())
            endpoint->listenTcp(commandLine.Listen, commandLine.KeyFile);
    } catch (const std::exception& error) {
        return failAtStart(error);
    }

    // While a pixel is in flight the sessions are answered what only reads, and the
    // changes that reach neither the job's calculator nor what its pixels read.
    forms::setReadingService([sessions = endpoint.get()] { return sessions->serveReading(); });
    auto form = std::make_unique<TServerForm>(server);
    form->MaxJobBytes = commandLine.MaxJobBytes;
    form->show();
    QApplication::exec();

    // The window goes first, releasing what still waits in its queue; then the
    // sessions end and the class object is withdrawn.
    form.reset();
    forms::setReadingService({});
    endpoint.reset();
    return 0;
}

#pragma once

#include "ComPtr.h"
#include "Endpoint.h"
#include "Frame.h"
#include "RawPeer.h"
#include "TestInterface.h"

#include <QByteArray>
#include <QCborValue>
#include <QIODevice>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <utility>

// An endpoint serving CLSID_Test on its own thread, on the local socket and on TLS at
// 127.0.0.1 with a free port, so that synchronous clients on the test's thread get answers.
class ServerThread : public QThread
{
public:
    explicit ServerThread(QString keyFile) : keyFile_(std::move(keyFile)) {}
    ~ServerThread() override;
    void startAndWait();
    quint16 port() const { return port_; }
    int sessionCount(); // asked on the server's thread
    // From now on the server only serves what reads, as in the middle of work that no
    // change may reach, until endServingReading; then it goes back to its event loop.
    // Returns once the serving has begun.
    void serveReading();
    // Holds the server's thread, runs `arrive` on the caller's, then dispatches once, as
    // work does between two pixels, and from then on only serves what reads, until
    // endServingReading. Returns once the serving has begun.
    void dispatchOnceThenServeReading(const std::function<void()>& arrive);
    void endServingReading() { servingReading_ = false; }

protected:
    void run() override;

private:
    QString keyFile_;
    quint16 port_ = 0;
    QSemaphore ready_;
    rpc::Endpoint* endpoint_ = nullptr;
    std::atomic<bool> servingReading_ = false;
};

// Opens a raw connection to the test server for feeding it bad input: "local" or
// "tls" (with the right key, so the bytes reach the session).
bool openTestPeer(RawPeer& peer, const QString& transport, quint16 port, const QByteArray& key);

// Runs action and returns the EOleSysError's code and message.
std::pair<ole::HRESULT, QString> oleErrorOf(const std::function<void()>& action);

ole::ComPtr<ITest> createTest(const QString& transport, quint16 port);
QByteArray framedItem(const QCborValue& item);

// Sets an environment variable for one test.
class EnvironmentOverride
{
public:
    EnvironmentOverride(const char* name, const QByteArray& value) : name_(name) { qputenv(name, value); }
    ~EnvironmentOverride() { qunsetenv(name_); }
    EnvironmentOverride(const EnvironmentOverride&) = delete;
    EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;

private:
    const char* name_;
};

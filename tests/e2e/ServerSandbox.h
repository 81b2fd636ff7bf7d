#pragma once

#include <QEvent>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// A private registry file, runtime directory and key files for one test, set in this
// process's environment (children inherit it), and the FernolServ processes the test
// starts. Processes still running at the end are killed.
class ServerSandbox {
public:
    ServerSandbox();
    ~ServerSandbox();
    ServerSandbox(const ServerSandbox&) = delete;
    ServerSandbox& operator=(const ServerSandbox&) = delete;

    bool isValid() const { return Dir.isValid(); }
    QString path(const QString& name) const { return Dir.filePath(name); }
    QString registryPath() const { return path("registry.ini"); }
    QString runtimeDir() const { return path("run"); }

    // Runs FernolServ with `arguments` to its end; false when it did not end in time.
    bool run(const QStringList& arguments, int* exitCode = nullptr, QString* output = nullptr);
    // Starts FernolServ and leaves it running.
    QProcess* start(const QStringList& arguments);
    // Starts another program of the tests (the killable client helper); `merged`
    // reads its stderr together with its stdout.
    QProcess* startProgram(const QString& program, const QStringList& arguments, bool merged = true);
    static bool waitForEnd(QProcess* process, int deadlineMs = 10000);
    // Programs started from now on may hold at most `limit` descriptors (0: no change).
    void setDescriptorLimit(int limit) { DescriptorLimit = limit; }

    // Writes a new access key through the server's own option and returns its path.
    QString newKeyFile(const QString& name);
    // A loopback port that was free a moment ago.
    static quint16 freePort();

private:
    QTemporaryDir Dir;
    QByteArray SavedRegistry, SavedRuntime, SavedKey;
    std::vector<std::unique_ptr<QProcess>> Processes;
    int DescriptorLimit = 0;
};

// Sets (or, with a null value, unsets) one variable of this process's environment for
// its lifetime; the programs a test starts meanwhile inherit it.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, const QByteArray& value);
    ~ScopedEnvironment();
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    const char* Name;
    QByteArray Saved;
};

// How a test waits: for an event (a line, a state, a count), never for a time, since
// the kernel's speed, the cores and the load all vary. The deadlines below are
// generous bounds on a hang, never a pace the test relies on. Where work must still be
// under way when something arrives, make work that cannot end first (the cusp of
// SlowOrbits.h, or a stopped server); where an absence must be shown, show it after an
// event that would have revealed its presence.

// Polls `condition` (pumping events) until it holds or `deadlineMs` have passed.
template <typename Condition>
bool pollUntil(Condition condition, int deadlineMs = 10000);

// Reads what `process` prints into `output` until it holds `text` or the process has
// ended; false when the text did not come.
bool readUntil(QProcess* process, const QString& text, QString& output, int deadlineMs = 60000);

// Counts the events of one type that reach `object`, such as the ticks of a timer: an
// absence shown "after two more ticks" rests on the ticks, not on a guess at their time.
class EventCounter : public QObject {
public:
    EventCounter(QObject* object, QEvent::Type type) : Type(type) { object->installEventFilter(this); }
    int count() const { return Count; }

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        Count += event->type() == Type;
        return false;
    }

private:
    QEvent::Type Type;
    int Count = 0;
};

#include "ServerSandbox.inl"

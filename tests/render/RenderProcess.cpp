/*
 * Starts fernol-render as a child process for tests, collects what it gave, and compares pictures
 * and folders. RunRender() is StartRender() followed by EndedRender() on one QProcess; a test that
 * must act while the render runs calls the two itself and can use WaitUntil() between them.
 */
#include "RenderProcess.h"

#include "SlowOrbits.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTest>

void StartRender(QProcess& process, const QString& folder, const QStringList& arguments)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("FERNOL_KEY_FILE"));
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(folder);
    process.start(QStringLiteral(FERNOL_RENDER_PATH), arguments);
    process.waitForStarted();
}

RenderRun EndedRender(QProcess& process, int deadlineMs)
{
    RenderRun run;
    // A timeout and a crash both leave `ended` false, so check it before reading the exit code.
    run.ended = process.waitForFinished(deadlineMs) && process.exitStatus() == QProcess::NormalExit;
    if (!run.ended)
        process.kill();
    process.waitForFinished();
    run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

RenderRun RunRender(const QString& folder, const QStringList& arguments, int deadlineMs)
{
    QProcess process;
    StartRender(process, folder, arguments);
    return EndedRender(process, deadlineMs);
}

int FirstDifference(const QImage& actual, const QImage& expected)
{
    // Another size is reported as a difference at index 0, so -1 means the same size and the same
    // pixels.
    if (actual.size() != expected.size())
        return 0;
    for (int y = 0; y < expected.height(); ++y)
        for (int x = 0; x < expected.width(); ++x)
            if (actual.pixel(x, y) != expected.pixel(x, y))
                return y * expected.width() + x;
    return -1;
}

QByteArray FileContents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList FolderEntries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

QString SlowRegion()
{
    const double half = slow::SlowSpan / 2;
    // 17 significant digits bring a double back unchanged when it is read again.
    return QString::asprintf("%.17g,%.17g,%.17g", slow::CuspRe - half, slow::CuspRe + half, slow::CuspIm);
}

bool WaitUntil(const std::function<bool()>& condition, int deadlineMs)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > deadlineMs)
            return false;
        // qWait() lets events through, so a QProcess that the condition looks at can change its
        // state.
        QTest::qWait(10);
    }
    return true;
}

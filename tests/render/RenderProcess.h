#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <functional>

// One run of the real fernol-render, to its end, in `folder`.
struct RenderRun {
    bool ended = false;
    int exitCode = -1;
    QString out;
    QString err;
};

class QImage;
class QProcess;

// FERNOL_KEY_FILE is removed from the environment, so no user's key takes part.
RenderRun RunRender(const QString& folder, const QStringList& arguments, int deadlineMs = 120000);
// The same, started and left running in `process`.
void StartRender(QProcess& process, const QString& folder, const QStringList& arguments);
// What an ended run gave.
RenderRun EndedRender(QProcess& process, int deadlineMs = 120000);

// Index, in row order, of the first pixel that differs; -1 if none.
int FirstDifference(const QImage& actual, const QImage& expected);

// A --region at the cusp of the set, SlowSpan wide (SlowOrbits.h): every pixel of it
// takes at least 1e5 passes in every kernel variant.
QString SlowRegion();

// Whether `condition` holds within the deadline; asked every 10 ms, events processed
// meanwhile.
bool WaitUntil(const std::function<bool()>& condition, int deadlineMs);

// The file names in `folder`, hidden ones included, sorted.
QStringList FolderEntries(const QString& folder);

// The whole file, or nothing when it cannot be read.
QByteArray FileContents(const QString& path);

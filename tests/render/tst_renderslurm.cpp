/*
 * Checks that fernol-render's output does not depend on how Slurm splits the work. After
 * initTestCase starts the cluster, each test submits batch scripts, runs the same view in a single
 * process as the reference, waits for the jobs to end and compares the two results. The tests
 * share one cluster and one folder, so each writes under names of its own. The last test also has
 * a task killed partway and requeued.
 */
#include "LocalSlurm.h"
#include "RenderProcess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

namespace {

const QString Scripts = QStringLiteral(FERNOL_SLURM_SCRIPTS);

// 24 small frames from the home view to 1e-9 wide, on one thread each.
const QStringList Zoom{"--frames", "24", "--size", "96x72", "--limit", "400", "--to-center",
                       "-0.743643887037151,0.13182590420533", "--to-width", "1e-9", "--threads", "1"};

// Joins task states into one line, so that a failed comparison shows every task at once. QMap
// iterates in key order, which keeps the text stable: tasks 0 and 1 give "0=COMPLETED 1=FAILED".
// The keys are strings, so a task 10 would sort before task 2.
QString Describe(const QMap<QString, QString>& states)
{
    QStringList text;
    for (auto it = states.begin(); it != states.end(); ++it)
        text << it.key() + u'=' + it.value();
    return text.join(u' ');
}

} // namespace

// Submits fernol-render's work to a Slurm cluster of the test's own, through the
// scripts in packaging/slurm, and holds what the tasks write against one process's.
class TestRenderSlurm : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void aZoomAsAnArrayEqualsOneProcess();
    void aPosterInBandsIsJoinedAfterThem();
    void aTaskKilledAndRunAgainLeavesTheSameFiles();

private:
    QString submit(const QStringList& arguments, const QString& program = QStringLiteral(FERNOL_RENDER_PATH));
    // Null until initTestCase has found Slurm available; the tests use it without checking.
    std::unique_ptr<LocalSlurm> slurm_;
    QTemporaryDir shared_; // the folder every node sees
};

void TestRenderSlurm::initTestCase()
{
    // A skip here makes Qt Test skip every test of the class, so a machine without Slurm reports
    // no failures.
    if (const QString why = LocalSlurm::unavailable(); !why.isEmpty())
        QSKIP(qPrintable(why));
    slurm_ = std::make_unique<LocalSlurm>(4, false);
    QVERIFY2(slurm_->start(), qPrintable(slurm_->error()));
    // Slurm does not create the folder of an --output path, so it has to exist before the first
    // job is submitted.
    QDir(shared_.path()).mkdir(QStringLiteral("logs"));
}

void TestRenderSlurm::cleanupTestCase()
{
    slurm_.reset();
}

// Returns the job's id, or an empty string after logging the cluster's error; callers check for
// empty before they wait. The --chdir makes relative names such as "movie/" land in the shared
// folder.
QString TestRenderSlurm::submit(const QStringList& arguments, const QString& program)
{
    const QString job = slurm_->submit(QStringList{"--chdir", shared_.path()} + arguments,
                                       {{QStringLiteral("FERNOL_RENDER"), program}});
    if (job.isEmpty())
        qWarning("%s", qPrintable(slurm_->error()));
    return job;
}

void TestRenderSlurm::aZoomAsAnArrayEqualsOneProcess()
{
    const QString job = submit(QStringList{"--array=0-3", "--output", shared_.filePath("logs/movie-%a.out"),
                                           Scripts + "/movie.sbatch", "movie/"}
                               + Zoom);
    QVERIFY(!job.isEmpty());
    // The reference run need not wait for the array: it writes to a folder of its own.
    QCOMPARE(RunRender(shared_.path(), QStringList(Zoom) << "--quiet" << "--out" << "alone/").exitCode, 0);
    const QMap<QString, QString> states = slurm_->waitForEnd(job, 120000);
    QVERIFY2(!states.isEmpty(), qPrintable(slurm_->error()));
    QCOMPARE(Describe(states), QStringLiteral("0=COMPLETED 1=COMPLETED 2=COMPLETED 3=COMPLETED"));
    const QStringList files = FolderEntries(shared_.filePath("alone"));
    // One entry more than the 24 frames.
    QCOMPARE(files.size(), 25);
    QCOMPARE(FolderEntries(shared_.filePath("movie")), files);
    for (const QString& name : files)
        QVERIFY2(FileContents(shared_.filePath("movie/" + name)) == FileContents(shared_.filePath("alone/" + name)),
                 qPrintable(name));
    // Each task's share: frames K, K + 4, ... of every depth.
    QVERIFY(FileContents(shared_.filePath("logs/movie-1.out")).contains("share 1/4: 6 of 24 frames"));
}

void TestRenderSlurm::aPosterInBandsIsJoinedAfterThem()
{
    const QStringList view{"--size", "1500x1100", "--limit", "64", "--threads", "1"};
    const QString bands = submit(QStringList{"--array=0-4", "--output", shared_.filePath("logs/poster-%a.out"),
                                             Scripts + "/poster.sbatch", "poster.png"}
                                 + view);
    QVERIFY(!bands.isEmpty());
    // With afterok the joining job starts only once every task of the array has exited with 0, so
    // no band can be absent when it runs.
    const QString joined = submit({"--dependency=afterok:" + bands, "--output", shared_.filePath("logs/assemble.out"),
                                   Scripts + "/assemble.sbatch", "poster.png"});
    QVERIFY(!joined.isEmpty());
    QCOMPARE(RunRender(shared_.path(), QStringList(view) << "--quiet" << "--out" << "whole.png").exitCode, 0);
    // Waiting for the joining job first covers the bands too, since it cannot complete before
    // them; the later wait for the bands therefore needs only a second.
    const QMap<QString, QString> states = slurm_->waitForEnd(joined, 120000);
    QVERIFY2(!states.isEmpty(), qPrintable(slurm_->error()));
    QCOMPARE(Describe(slurm_->waitForEnd(bands, 1000)),
             QStringLiteral("0=COMPLETED 1=COMPLETED 2=COMPLETED 3=COMPLETED 4=COMPLETED"));
    // A job that is not an array has its single state under the empty key.
    QVERIFY2(states.value(QString()) == u"COMPLETED", qPrintable(FileContents(shared_.filePath("logs/assemble.out"))));
    const QImage poster(shared_.filePath("poster.png"));
    const QImage whole(shared_.filePath("whole.png"));
    QCOMPARE(poster.size(), QSize(1500, 1100));
    QCOMPARE(FirstDifference(poster, whole), -1);
    for (int k = 0; k < 5; ++k)
        QVERIFY(QFile::exists(shared_.filePath(QStringLiteral("poster.%1-of-5.png").arg(k))));
}

void TestRenderSlurm::aTaskKilledAndRunAgainLeavesTheSameFiles()
{
    // The reference has to come first, because the size limit below is worked out from its files.
    QCOMPARE(RunRender(shared_.path(), QStringList(Zoom) << "--quiet" << "--out" << "reference/").exitCode, 0);
    // Task 1 of 4 writes frames 1, 5, 9, ... A file size limit kills it (SIGXFSZ, no
    // handler runs) in the middle of writing the first of its frames that is larger
    // than every one before it, with those before it written.
    qint64 limit = 0;
    QStringList before;
    // Visits frames 1, 5, 9, 13, 17 and 21. With sizes 5000, 4000 and 6000 the limit stays at
    // 5000, frames 1 and 5 go into the list, and frame 9 ends the loop as the one that cannot fit.
    for (int i = 1; i < 24; i += 4) {
        const QString name = QStringLiteral("frame_%1.png").arg(i, 5, 10, QLatin1Char('0'));
        const qint64 size = QFileInfo(shared_.filePath("reference/" + name)).size();
        if (i > 1 && size > limit)
            break;
        limit = std::max(limit, size);
        before << name;
    }
    // Six names mean the loop never broke off. The limit is taken before the list is cleared, as
    // it needs the first name.
    if (before.size() == 6) // none larger: killed at its first frame
        limit = QFileInfo(shared_.filePath("reference/" + before.front())).size() / 2, before.clear();
    const QString wrapper = shared_.filePath("killed-once.sh");
    QFile script(wrapper);
    QVERIFY(script.open(QIODevice::WriteOnly));
    // mkdir succeeds only for the first caller, so the folder it leaves marks that the limited run
    // has happened and the requeued task runs without a limit. The task id is tested first, so
    // that no other task can create the marker. With exec the renderer replaces the shell and its
    // end is the script's own.
    script.write(QStringLiteral("#!/bin/bash\n"
                                "if [ \"$SLURM_ARRAY_TASK_ID\" = 1 ] && mkdir killed-once 2>/dev/null; then\n"
                                "  exec prlimit --fsize=%1 \"%2\" \"$@\"\n"
                                "fi\n"
                                "exec \"%2\" \"$@\"\n")
                     .arg(limit)
                     .arg(QStringLiteral(FERNOL_RENDER_PATH))
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString job = submit(QStringList{"--array=0-3", "--output", shared_.filePath("logs/retried-%a.out"),
                                           Scripts + "/movie.sbatch", "retried/", "--quiet"}
                                   + Zoom,
                               wrapper);
    QVERIFY(!job.isEmpty());
    QMap<QString, QString> states = slurm_->waitForEnd(job, 120000);
    QCOMPARE(Describe(states), QStringLiteral("0=COMPLETED 1=FAILED 2=COMPLETED 3=COMPLETED"));
    // What the killed task wrote is whole: the frames before, and nothing of the one it
    // was writing.
    QStringList left = FolderEntries(shared_.filePath("reference"));
    // Takes out the frames task 1 never finished. Characters 6 to 10 of "frame_00009.png" give 9,
    // and 9 % 4 is 1; if only frames 1 and 5 were written, then 9, 13, 17 and 21 go.
    left.erase(std::remove_if(left.begin(), left.end(),
                              [&](const QString& name) {
                                  const int index = name.mid(6, 5).toInt();
                                  return name.startsWith(u"frame_") && index % 4 == 1 && !before.contains(name);
                              }),
               left.end());
    QCOMPARE(FolderEntries(shared_.filePath("retried")), left);

    // As a scheduler retries it: the same task of the same array, at once.
    QVERIFY2(!slurm_->command("scontrol", {"requeue", job + "_1"}).isNull(), qPrintable(slurm_->error()));
    // Slurm can put off the start of a requeued job, which would use up the wait below.
    QVERIFY2(!slurm_->command("scontrol", {"update", "jobid=" + job + "_1", "StartTime=now"}).isNull(),
             qPrintable(slurm_->error()));
    states = slurm_->waitForEnd(job, 120000);
    QCOMPARE(Describe(states), QStringLiteral("0=COMPLETED 1=COMPLETED 2=COMPLETED 3=COMPLETED"));
    const QStringList files = FolderEntries(shared_.filePath("reference"));
    QCOMPARE(FolderEntries(shared_.filePath("retried")), files);
    for (const QString& name : files)
        QVERIFY2(FileContents(shared_.filePath("retried/" + name)) == FileContents(shared_.filePath("reference/" + name)),
                 qPrintable(name));
}

QTEST_GUILESS_MAIN(TestRenderSlurm)
#include "tst_renderslurm.moc"

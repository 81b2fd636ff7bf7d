#pragma once

#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <vector>

// A one-node Slurm cluster on this machine for tests and benchmarks: munged, slurmctld
// and slurmd on free loopback ports, with the key, configuration, state and logs in a
// temporary folder of their own. Everything is stopped, and the folder removed, when
// it is destroyed.
class LocalSlurm {
public:
    // Why no cluster can start here (not root, a program missing); empty when one can.
    static QString unavailable();

    // The node offers `cpus`, one per array task of --cpus-per-task=1, but never more
    // than this process may run on. With `bindTasks` each task is bound to its CPUs.
    LocalSlurm(int cpus, bool bindTasks);
    ~LocalSlurm();
    LocalSlurm(const LocalSlurm&) = delete;
    LocalSlurm& operator=(const LocalSlurm&) = delete;

    // Starts the daemons and waits until the node is idle. False, with error(), when
    // that fails.
    bool start();
    QString error() const { return error_; }

    // The environment in which Slurm's commands reach this cluster, with `extra` added.
    QProcessEnvironment environment(const QMap<QString, QString>& extra = {}) const;

    // Runs one of Slurm's commands to its end; its stdout, or a null string with
    // error() when it fails.
    QString command(const QString& program, const QStringList& arguments, const QMap<QString, QString>& extra = {});

    // sbatch --parsable with these arguments; the job's id, or empty with error().
    QString submit(const QStringList& arguments, const QMap<QString, QString>& extra = {});

    // Waits until every task of the job has ended (completed, failed, cancelled, ...):
    // each task's state by its array index ("" for a job without an array). Empty, with
    // error(), when the deadline passes first.
    QMap<QString, QString> waitForEnd(const QString& job, int deadlineMs);

    // The daemons' logs, to tell why something failed.
    QString logs() const;

private:
    QProcess* daemon(const QString& program, const QStringList& arguments, const QString& log);
    void stop();

    int cpus_;
    bool bindTasks_;
    QTemporaryDir dir_;
    std::vector<std::unique_ptr<QProcess>> daemons_; // in the order they start
    QStringList jobs_;
    QString error_;
};

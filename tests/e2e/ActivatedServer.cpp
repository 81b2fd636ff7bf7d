/*
 * Runs a program under the activator and follows what it prints. Text moves from the process into
 * two growing buffers through readAll, which the waits call at each poll and the log getters call
 * before returning, so a line seen once stays available to later waits.
 */
#include "ActivatedServer.h"

ActivatedServer::ActivatedServer(ServerSandbox& sandbox, const QString& program, const QString& address,
                                 const QStringList& arguments)
    : process_(sandbox.startProgram(QStringLiteral(FERNOL_ACTIVATOR_PATH), QStringList{address, program} + arguments,
                                    false))
{
}

bool ActivatedServer::listening()
{
    if (!address_.isEmpty())
        return true;
    const QByteArray prefix = "listening ";
    const bool found = pollUntil([this, &prefix] {
        readAll();
        // An activator that has exited also ends the poll; the prefix is then tested again to tell
        // that from success.
        return (out_.startsWith(prefix) && out_.contains('\n')) || process_->state() == QProcess::NotRunning;
    });
    if (!found || !out_.startsWith(prefix))
        return false;
    // With "listening 4711\n" the newline is at 14 and the prefix takes 10, leaving "4711".
    address_ = QString::fromLocal8Bit(out_.mid(prefix.size(), out_.indexOf('\n') - prefix.size()));
    return true;
}

bool ActivatedServer::waitFor(const QByteArray& line)
{
    return pollUntil([this, &line] {
        readAll();
        return out_.split('\n').contains(line) || process_->state() == QProcess::NotRunning;
    }) && out_.split('\n').contains(line);
}

QString ActivatedServer::log()
{
    readAll();
    return QString::fromLocal8Bit(out_ + err_);
}

QString ActivatedServer::errors()
{
    readAll();
    return QString::fromLocal8Bit(err_);
}

void ActivatedServer::readAll()
{
    out_ += process_->readAllStandardOutput();
    err_ += process_->readAllStandardError();
}

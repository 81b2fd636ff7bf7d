#pragma once

#include "InterruptSignals.h"

#include <QString>

#include <cstdio>
#include <string>

// fernol-render's exit statuses, and how it says what went wrong: one line on stderr.
namespace RenderExit {

constexpr int Done = 0;
constexpr int Failed = 1;
constexpr int BadArgument = 2;

inline int Complain(int status, const QString& message)
{
    std::fprintf(stderr, "fernol-render: %s\n", message.toLocal8Bit().constData());
    return status;
}

// The same for a message already in the bytes it is printed in.
inline int Complain(int status, const std::string& message)
{
    std::fprintf(stderr, "fernol-render: %s\n", message.c_str());
    return status;
}

inline int Complain(int status, const char* message)
{
    return Complain(status, std::string(message));
}

// The run's end by Ctrl+C or a termination, said once unless quiet; `what` tells what
// became of the output.
inline int Interrupted(bool quiet, const char* what = "no file written")
{
    const int status = InterruptSignals::exitStatus();
    return quiet ? status : Complain(status, std::string("interrupted; ") + what);
}

} // namespace RenderExit

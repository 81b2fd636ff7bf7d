#pragma once

#include <QString>

#include <cstdio>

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

} // namespace RenderExit

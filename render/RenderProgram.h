#pragma once

#include <QStringList>

// fernol-render from its arguments (without the program's path) to its exit status:
// 0 done, 1 the rendering failed, 2 a bad argument, 128 + the signal when interrupted.
int RunRenderProgram(const QStringList& arguments);

#pragma once

#include <QStringList>

// How the server was started: by the object runtime (-Embedding / -Automation), to
// register or unregister itself, or by hand.
enum class StartMode { Standalone, Automation, RegServer, UnregServer };

// Reads the start switches: an argument beginning with "-" or "/" whose rest equals,
// ignoring case, AUTOMATION or EMBEDDING means a start by the runtime; else REGSERVER;
// else UNREGSERVER; else standalone. `arguments` excludes the program's own path.
StartMode StartModeFromArguments(const QStringList& arguments);

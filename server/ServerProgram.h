#pragma once

#include "ServerCommandLine.h"

// The server's life after the command line was read: registration, the class object,
// the endpoints, the status window and the message loop. Returns the exit code.
// Needs the QApplication.
int RunServer(const ServerCommandLine& commandLine);

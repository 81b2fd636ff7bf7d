#pragma once

#include "JobBuffer.h"
#include "StartMode.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <stdexcept>

class ECommandLineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The server's command line: the start switches plus our own long options.
struct ServerCommandLine {
    StartMode Mode = StartMode::Standalone;
    bool Help = false;
    QString Listen;     // HOST:PORT for TCP, empty for the local socket only
    QString KeyFile;    // access key for TCP; empty falls back to FERNOL_KEY_FILE
    QString NewKeyFile; // write a fresh key there and end
    std::int64_t MaxJobBytes = DefaultMaxJobBytes;

    // `arguments` excludes the program's own path. Throws ECommandLineError.
    static ServerCommandLine Parse(const QStringList& arguments);
    static QString HelpText();
};

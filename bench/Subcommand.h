#pragma once

// One benchmark of fernol-bench: its name on the command line, a one-line summary for
// the program's --help, its own --help text, and its entry (arguments after the name).
struct Subcommand {
    const char* name;
    const char* summary;
    const char* help;
    int (*run)(int argc, char** argv);
};

extern const Subcommand DirectBench;
extern const Subcommand EngineBench;
extern const Subcommand LatencyBench;
extern const Subcommand DistributedBench;
extern const Subcommand RenderBench;
extern const Subcommand RenderLinksBench;
extern const Subcommand KernelBench;
extern const Subcommand SessionsBench;
extern const Subcommand PeerBench;
extern const Subcommand AdmissionBench;
extern const Subcommand MovieBench;
extern const Subcommand DeepBench;

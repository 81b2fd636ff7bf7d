#pragma once

// Ctrl+C (SIGINT) and SIGTERM, taken over so that a run can clean up before it ends.
namespace InterruptSignals {

// Installs the handlers; from then on the signals only set what received() returns.
void install();

// The first of the signals received since install(), or 0.
int received();

// The exit status for it, 128 + the signal's number.
int exitStatus();

} // namespace InterruptSignals

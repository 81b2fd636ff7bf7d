#pragma once

#include "CommutingChanges.h"

// Whether a change may be served while a pixel of the running job is in flight, as if
// it had come just after that pixel: it touches neither the job's calculator (`job`, its
// IUnknown) nor anything the job's pixels read. So: creating a calculator; releasing
// another one; any call on another one but Shutdown, which closes the server (a put,
// SetAll, StartCalc or StopCalc there changes only that calculator and the order of the
// queue behind the job, and the engine asks the queue only whether its own calculator
// waits again). Everything on the job's calculator waits, and so does anything while no
// job runs.
bool ChangeCommutesWithJob(const rpc::Change& change, const ole::IUnknown* job);

#pragma once

#include "PictureRegion.h"
#include "TileScheduler.h"

#include <cstdint>

// The picture of these coordinates (Re.size() - 1 columns, Im.size() - 1 rows) on
// `threads` threads of this machine, stopped when Ctrl+C or SIGTERM arrives (once
// InterruptSignals are installed). Throws ERenderFault and std::bad_alloc.
RenderResult RenderOnThreads(PictureCoordinates coordinates, std::int32_t limit, int threads);

// Threads for a share of a batch job: --threads, else the cores the scheduler gave the
// task (SLURM_CPUS_PER_TASK), else every core this process may run on.
int BatchThreadCount(int threadsGiven, int coresOfThisProcess);

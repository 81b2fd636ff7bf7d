#pragma once

struct RenderOptions;

// fernol-render --deep: the options are checked; returns the exit status.
int RunDeepRender(const RenderOptions& options);

#pragma once

struct RenderOptions;

// --assemble FILE.png: the bands FILE.K-of-N.png beside it joined into the whole
// picture, once every band of one cutting is there, once each, all of the same view,
// size and limit. The bands are read and the picture written a row at a time, so no
// more than a row is held whatever their size. Returns the exit status: 1 when the
// bands do not make a picture or a file fails, with nothing written.
int RunAssemble(const RenderOptions& options);

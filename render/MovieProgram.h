#pragma once

#include "PictureRegion.h"

#include <QString>

#include <cstdint>
#include <vector>

struct RenderOptions;

// A zoom sequence written as DIR/frame_00000.png, ... with the manifest DIR/frames.tsv;
// with --part K/N only the frames K, K + N, K + 2N, ... (cost grows with depth, so
// every share gets frames of every depth), and the manifest by share 0. Every frame's
// view is planned and checked before any work. Returns the exit status.
int RunMovie(const RenderOptions& options);

// The manifest: a header line, then for each frame its index, its file's name, its
// region as --print-region prints it, the size and the limit, tab-separated; any line
// is the arguments to render that frame alone.
QByteArray FrameManifest(const std::vector<PictureRegion>& regions, std::int32_t columns, std::int32_t rows,
                         std::int32_t limit);

QString FrameFileName(int index);

#pragma once

#include "PictureRegion.h"

#include <QString>

#include "TileScheduler.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct RenderOptions;

// A zoom sequence written as DIR/frame_00000.png, ... with the manifest DIR/frames.tsv;
// with --part K/N only the frames K, K + N, K + 2N, ... (cost grows with depth, so
// every share gets frames of every depth), and the manifest by share 0. Every frame's
// view is planned and checked before any work. Returns the exit status.
int RunMovie(const RenderOptions& options);

// A zoom sequence planned and checked: its manifest, each frame's view for the
// messages ("region ...") and the way to compute frame i on some threads (a result
// Stopped is an interruption; may throw ERenderFault and std::bad_alloc).
struct MovieFrames {
    QByteArray Manifest;
    std::function<std::string(int)> Describe;
    std::function<RenderResult(int, int)> Render;
};

// Writes this run's share of the frames into --out's folder, and the manifest for
// share 0. Returns the exit status.
int WriteMovie(const RenderOptions& options, const MovieFrames& movie);

// The manifest: a header line, then for each frame its index, its file's name, its
// region as --print-region prints it, the size and the limit, tab-separated; any line
// is the arguments to render that frame alone.
QByteArray FrameManifest(const std::vector<PictureRegion>& regions, std::int32_t columns, std::int32_t rows,
                         std::int32_t limit);

QString FrameFileName(int index, const QString& extension = QStringLiteral(".png"));

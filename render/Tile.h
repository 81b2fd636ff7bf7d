#pragma once

#include <cstdint>
#include <span>

// A rectangle of the picture: columns X..X+Cols-1, rows Y..Y+Lines-1.
struct Tile {
    std::int32_t X = 0;
    std::int32_t Y = 0;
    std::int32_t Cols = 0;
    std::int32_t Lines = 0;

    std::int64_t pixels() const { return std::int64_t(Cols) * Lines; }
    friend bool operator==(const Tile&, const Tile&) = default;
};

// What a worker needs to compute a tile: the coordinates of its columns and rows as the
// whole picture reaches them (so a server given Re.front() and Im.front() as its
// strip's origin, with ColStart 0, repeats them exactly by adding Step), and the limit.
struct TileJob {
    Tile Area;
    std::span<const double> Re; // Area.Cols entries
    std::span<const double> Im; // Area.Lines entries
    double Step = 0.0;
    std::int32_t Limit = 0;
};

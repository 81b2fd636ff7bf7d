#pragma once

#include "TileWorker.h"

// A thread of this machine.
class LocalTileWorker : public TileWorker {
public:
    explicit LocalTileWorker(int number) : number_(number) {}

    QString name() const override;
    TileOutcome compute(const TileJob& job, std::span<std::uint32_t> colours, const std::atomic<bool>& stop) override;

private:
    int number_;
};

#pragma once

#include "TileWorker.h"

#include <memory>
#include <vector>

// A thread of this machine.
class LocalTileWorker : public TileWorker {
public:
    explicit LocalTileWorker(int number) : number_(number) {}

    QString name() const override;
    TileOutcome compute(const TileJob& job, std::span<std::uint32_t> colours, const std::atomic<bool>& stop) override;

private:
    int number_;
};

// `count` of them, named thread 1 to thread `count`.
std::vector<std::unique_ptr<TileWorker>> LocalTileWorkers(int count);

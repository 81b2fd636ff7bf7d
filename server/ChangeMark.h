#pragma once

#include "FernolServ_COM.h"

#include <cstdint>

// Whether a value the engine read from its calculator may have changed since: for one
// of this server's own calculators, only when its count of changes moved; for any
// other, always.
class ChangeMark {
public:
    explicit ChangeMark(const TFernolCalc* calc) : calc_(calc) {}

    bool mayHaveChanged() const { return !calc_ || !noted_ || calc_->Changes() != seen_; }
    // The value was read just now.
    void read()
    {
        if (!calc_)
            return;
        seen_ = calc_->Changes();
        noted_ = true;
    }

private:
    const TFernolCalc* calc_;
    std::uint64_t seen_ = 0;
    bool noted_ = false;
};

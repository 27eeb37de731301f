#pragma once

#include <cstdint>

// Marsaglia's xorshift32 from a fixed seed: numbers with no short period, the same on every run,
// for test data in which a block read twice, skipped or lost shows.
class Xorshift32 {
  public:
    std::uint32_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return state_;
    }

  private:
    std::uint32_t state_ = 2463534242u;
};

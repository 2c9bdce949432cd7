// Blocks of standard normal deviates drawn from R's generator.
#ifndef QUORVANE_ENGINE_NORMAL_BLOCK_H
#define QUORVANE_ENGINE_NORMAL_BLOCK_H

#include <Rcpp.h>

#include <algorithm>

#include "engine/r_allocation.h"
#include "engine/step.h"

namespace quorvane {

// 1003 deviates handed out as 334 triplets starting at 0, 3, ..., 999; the
// last element is drawn but never read. A trajectory draws a fresh block
// before its first step, and a new block is drawn as soon as the triplet at
// 999 has been handed out, so a trajectory of s steps consumes
// 1003 (1 + floor(s/334)) deviates: the stream is fixed by the step counts.
class NormalBlock {
public:
    static constexpr int kLength = 1003;
    static constexpr int kLastTripletStart = 999;
    // Triplets handed out per block: the steps one block serves.
    static constexpr int kTriplets = kLastTripletStart / 3 + 1;

    // Starts as 1003 zeros, which are never read. Allocated under unwind
    // protection, so that R's failure to allocate unwinds the call.
    NormalBlock()
        : deviates_(allocateVector<Rcpp::NumericVector>(kLength)),
          data_(deviates_.begin())
    {
        std::fill(data_, data_ + kLength, 0.0);
    }

    // Fills the block with norm_rand(), element 0 first, inside a generator
    // scope of its own; resets the cursor.
    void draw()
    {
        Rcpp::RNGScope scope;
        for (int i = 0; i < kLength; ++i) data_[i] = norm_rand();
        cursor_ = 0;
    }

    // The triplet at the cursor, by value: a refill right after handing out
    // the triplet at 999 does not change it.
    Triplet nextTriplet()
    {
        const Triplet xi{data_[cursor_], data_[cursor_ + 1],
                         data_[cursor_ + 2]};
        cursor_ += 3;
        if (cursor_ > kLastTripletStart) draw();
        return xi;
    }

private:
    Rcpp::NumericVector deviates_;
    double* data_;
    int cursor_ = 0;
};

}  // namespace quorvane

#endif

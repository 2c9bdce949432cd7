// Blocks of standard normal deviates drawn from R's generator, handed out
// in the order of random/block_layout.h.
#ifndef QUORVANE_EXACT_NORMAL_BLOCK_H
#define QUORVANE_EXACT_NORMAL_BLOCK_H

#include <Rcpp.h>

#include <algorithm>

#include "engine/step.h"
#include "exact/r_allocation.h"
#include "random/block_layout.h"

namespace quorvane {

class NormalBlock {
public:
    static constexpr int kLength = BlockLayout::kLength;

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
        bool usedUp;
        const Triplet xi = takeTriplet(data_, &cursor_, &usedUp);
        if (usedUp) draw();
        return xi;
    }

private:
    Rcpp::NumericVector deviates_;
    double* data_;
    int cursor_ = 0;
};

}  // namespace quorvane

#endif

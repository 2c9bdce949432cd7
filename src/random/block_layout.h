// The order in which the exact routines hand out R's normal deviates:
// blocks of 1003, read as 334 triplets starting at 0, 3, ..., 999 (the
// last element is drawn but never read). A trajectory draws a fresh block
// before its first step and the next one as soon as the triplet at 999
// has been handed out, so a trajectory of s steps consumes
// 1003 (1 + floor(s/334)) deviates: the stream is fixed by the step
// counts. Plain C++, no R header: the threaded driver replays tables laid
// out this way.
#ifndef QUORVANE_RANDOM_BLOCK_LAYOUT_H
#define QUORVANE_RANDOM_BLOCK_LAYOUT_H

#include "engine/step.h"

namespace quorvane {

struct BlockLayout {
    static constexpr int kLength = 1003;
    static constexpr int kLastTripletStart = 999;
    // Triplets handed out per block: the steps one block serves.
    static constexpr int kTriplets = kLastTripletStart / 3 + 1;
};

// The triplet at *cursor of block, by value; moves the cursor on and
// reports whether the block is used up (the next triplet starts a new
// block).
inline Triplet takeTriplet(const double* block, int* cursor, bool* usedUp)
{
    const Triplet xi{block[*cursor], block[*cursor + 1], block[*cursor + 2]};
    *cursor += 3;
    *usedUp = *cursor > BlockLayout::kLastTripletStart;
    return xi;
}

// Deviates read from a table laid out as the exact engine draws R's
// stream: blocks one after the other, each read as above.
class BlockTableDeviates {
public:
    explicit BlockTableDeviates(const double* block) : block_(block) {}

    Triplet nextTriplet()
    {
        bool usedUp;
        const Triplet xi = takeTriplet(block_, &cursor_, &usedUp);
        if (usedUp) {
            block_ += BlockLayout::kLength;
            cursor_ = 0;
        }
        return xi;
    }

private:
    const double* block_;
    int cursor_ = 0;
};

}  // namespace quorvane

#endif

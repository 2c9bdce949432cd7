// Which trajectories are followed by a progress line, and what it shows.
// Plain C++, no R header.
#ifndef QUORVANE_EXACT_PROGRESS_H
#define QUORVANE_EXACT_PROGRESS_H

namespace quorvane {

class ProgressSchedule {
public:
    static constexpr int kDivisor = 10;
    static constexpr int kPercentFactor = 10;

    explicit ProgressSchedule(int n) : n_(n), interval_(n / kDivisor) {}

    // After trajectory k: true, with the value to show, when a line is due.
    // From N = 10 on, a line follows every interval-th trajectory and shows
    // (k*10)/interval; when N is not a multiple of 10 the last values exceed
    // 90 and can exceed 100 (N = 25 ends on 120). Below 10 trajectories the
    // interval would be zero: every trajectory gets a line showing the
    // percentage done before it, (k*100)/N.
    bool due(int k, int* value) const
    {
        if (interval_ == 0) {
            *value = (k * 100) / n_;
            return true;
        }
        if (k % interval_ != 0) return false;
        // 64-bit product: k*10 would overflow an int beyond 2^31/10
        // trajectories; the quotient itself is small.
        *value = static_cast<int>(
            (static_cast<long long>(k) * kPercentFactor) / interval_);
        return true;
    }

private:
    int n_;
    int interval_;
};

}  // namespace quorvane

#endif

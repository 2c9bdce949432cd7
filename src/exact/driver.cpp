/*
 * Settles how many trajectories a call may run, refusing release vectors the trajectory loop could
 * not index, and writes the loop's progress lines.
 */
#include "exact/driver.h"

#include "exact/r_allocation.h"

#include <climits>
#include <stdexcept>
#include <string>

namespace quorvane {

namespace {

void requireLength(const std::vector<double>& v, const char* name,
                   std::size_t n)
{
    if (v.size() >= n) return;
    throw std::invalid_argument(
        std::string(name) + " has " + std::to_string(v.size()) +
        " elements but uRelease has N = " + std::to_string(n) +
        ": vRelease and wRelease need one element per trajectory");
}

}  // namespace

int checkedTrajectoryCount(const ModelInputs& in)
{
    const std::size_t n = in.uRelease.size();
    // Tested before the cast below, because the loop counts trajectories in an int, which could
    // not hold a larger n.
    if (n > static_cast<std::size_t>(INT_MAX)) {
        throw std::invalid_argument(
            "uRelease has " + std::to_string(n) +
            " elements: at most 2147483647 trajectories per call");
    }
    // wRelease is checked first, so when both vectors are short the error names that one.
    requireLength(in.wRelease, "wRelease", n);
    requireLength(in.vRelease, "vRelease", n);
    return static_cast<int>(n);
}

void writeProgressLine(int value)
{
    // Rprintf answers a pending Ctrl-C by a jump: it must unwind the call.
    callUnwinding([value] {
        Rcpp::Rcout << "\t" << value << "%" << std::endl;
    });
}

}  // namespace quorvane

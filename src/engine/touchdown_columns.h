// The five columns of touchdown rows, over any column type with
// push_back() and size(). Plain C++, no R header.
#ifndef QUORVANE_ENGINE_TOUCHDOWN_COLUMNS_H
#define QUORVANE_ENGINE_TOUCHDOWN_COLUMNS_H

#include <cstddef>
#include <vector>

#include "engine/step.h"

namespace quorvane {

// The columns' names, in order, as R sees them: the trajectory's index,
// the touchdown's time, x and y, and the vertical velocity at touchdown.
constexpr int kTouchdownColumnCount = 5;
constexpr const char* kTouchdownColumnNames[kTouchdownColumnCount] = {
    "Traj_IDOut", "TimeOut", "xOut", "yOut", "wTDOut"};
// The threaded engine's sixth column where its trajectories follow their
// lateral spread: the standard deviation of each touchdown's y given the
// rest of its path.
constexpr const char* kSpreadColumnName = "syOut";

template <template <class> class Column>
struct TouchdownColumns {
    Column<int> trajId;
    Column<double> time;
    Column<double> x;
    Column<double> y;
    Column<double> wTD;

    void append(int k, const TouchdownRow& row)
    {
        trajId.push_back(k);
        time.push_back(row.t);
        x.push_back(row.x);
        y.push_back(row.y);
        wTD.push_back(row.wTD);
    }

    std::size_t size() const { return trajId.size(); }
};

template <class T>
using VectorColumn = std::vector<T>;

}  // namespace quorvane

#endif

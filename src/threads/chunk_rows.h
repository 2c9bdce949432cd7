// The touchdowns of one chunk of trajectories, as the threaded driver
// collects them: plain C++ columns, merged in trajectory order at the end.
#ifndef QUORVANE_THREADS_CHUNK_ROWS_H
#define QUORVANE_THREADS_CHUNK_ROWS_H

#include <vector>

#include "engine/touchdown_columns.h"

namespace quorvane {

struct ChunkRows : TouchdownColumns<VectorColumn> {
    double steps = 0;
    // The trajectories that ran away from the model (TrajectoryBounds),
    // in trajectory order.
    std::vector<int> ranAway;
    // Each touchdown's sY, where the trajectories follow their lateral
    // spread.
    std::vector<double> sY;

    void append(int k, const TouchdownRow& row, bool spread)
    {
        TouchdownColumns<VectorColumn>::append(k, row);
        if (spread) sY.push_back(row.sY);
    }

    // Gives back what the columns reserved beyond their rows.
    void shrink()
    {
        trajId.shrink_to_fit();
        time.shrink_to_fit();
        x.shrink_to_fit();
        y.shrink_to_fit();
        wTD.shrink_to_fit();
        sY.shrink_to_fit();
        ranAway.shrink_to_fit();
    }

    void release() { *this = ChunkRows(); }
};

}  // namespace quorvane

#endif

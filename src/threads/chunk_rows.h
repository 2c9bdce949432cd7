// The touchdowns of one chunk of trajectories, as the threaded driver
// collects them: plain C++ columns, merged in trajectory order at the end.
#ifndef QUORVANE_THREADS_CHUNK_ROWS_H
#define QUORVANE_THREADS_CHUNK_ROWS_H

#include <vector>

#include "engine/step.h"

namespace quorvane {

struct ChunkRows {
    std::vector<int> trajId;
    std::vector<double> time;
    std::vector<double> x;
    std::vector<double> y;
    std::vector<double> wTD;
    double steps = 0;

    void append(int k, const TouchdownRow& row)
    {
        trajId.push_back(k);
        time.push_back(row.t);
        x.push_back(row.x);
        y.push_back(row.y);
        wTD.push_back(row.wTD);
    }

    std::size_t size() const { return trajId.size(); }

    // Gives back what the columns reserved beyond their rows.
    void shrink()
    {
        trajId.shrink_to_fit();
        time.shrink_to_fit();
        x.shrink_to_fit();
        y.shrink_to_fit();
        wTD.shrink_to_fit();
    }

    void release() { *this = ChunkRows(); }
};

}  // namespace quorvane

#endif

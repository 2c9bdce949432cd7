// The touchdown catalogue: one row per touchdown, in the order they happen.
#ifndef QUORVANE_ENGINE_TOUCHDOWN_CATALOGUE_H
#define QUORVANE_ENGINE_TOUCHDOWN_CATALOGUE_H

#include <Rcpp.h>

#include <vector>

#include "engine/step.h"

namespace quorvane {

class TouchdownCatalogue {
public:
    void append(int k, const TouchdownRow& row)
    {
        trajId_.push_back(k);
        time_.push_back(row.t);
        x_.push_back(row.x);
        y_.push_back(row.y);
        wTD_.push_back(row.wTD);
    }

    std::size_t size() const { return trajId_.size(); }

    // The five named columns (an integer index and four doubles), with no
    // other attribute. Each column is freed as soon as it has been copied
    // into R, so the catalogue is empty afterwards.
    Rcpp::List toList();

private:
    std::vector<int> trajId_;
    std::vector<double> time_;
    std::vector<double> x_;
    std::vector<double> y_;
    std::vector<double> wTD_;
};

}  // namespace quorvane

#endif

// The touchdown catalogue: one row per touchdown, in the order they happen,
// and its form in R.
#ifndef QUORVANE_EXACT_TOUCHDOWN_CATALOGUE_H
#define QUORVANE_EXACT_TOUCHDOWN_CATALOGUE_H

#include <Rcpp.h>

#include <cstddef>
#include <memory>
#include <vector>

#include "engine/step.h"
#include "engine/touchdown_columns.h"

namespace quorvane {

// A column that grows by fixed-size chunks: appending never moves or
// copies what is stored, and no outgrown buffer is left behind, so a call
// holds little more than its rows until they are copied into R.
template <class T>
class ChunkedColumn {
public:
    static constexpr std::size_t kChunkLength = std::size_t(1) << 16;

    void push_back(T value)
    {
        if (size_ % kChunkLength == 0) {
            chunks_.emplace_back(new T[kChunkLength]);
        }
        chunks_.back()[size_ % kChunkLength] = value;
        ++size_;
    }

    std::size_t size() const { return size_; }

    // Copies the column into out (of length size()) and releases each chunk
    // as soon as it has been copied.
    void moveTo(T* out)
    {
        std::size_t remaining = size_;
        for (auto& chunk : chunks_) {
            const std::size_t n = remaining < kChunkLength ? remaining
                                                           : kChunkLength;
            std::copy(chunk.get(), chunk.get() + n, out);
            out += n;
            remaining -= n;
            chunk.reset();
        }
        chunks_.clear();
        size_ = 0;
    }

private:
    std::vector<std::unique_ptr<T[]>> chunks_;
    std::size_t size_ = 0;
};

// The columns' names as an R character vector.
Rcpp::CharacterVector catalogueColumnNames();

// The catalogue's R list of its five columns, named, with no other
// attribute.
Rcpp::List catalogueList(const Rcpp::IntegerVector& trajId,
                         const Rcpp::NumericVector& time,
                         const Rcpp::NumericVector& x,
                         const Rcpp::NumericVector& y,
                         const Rcpp::NumericVector& wTD);

class TouchdownCatalogue {
public:
    void append(int k, const TouchdownRow& row) { columns_.append(k, row); }

    // The five named columns (an integer index and four doubles), with no
    // other attribute. Each column's memory is released as it is copied
    // into R, so the catalogue is empty afterwards.
    Rcpp::List toList();

private:
    TouchdownColumns<ChunkedColumn> columns_;
};

}  // namespace quorvane

#endif

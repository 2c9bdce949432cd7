# Campaign stage: the season footprint, accumulated as the runs end.

# The grid of the season footprint a campaign accumulates, or NULL:
# `footprint` is NULL, FALSE, TRUE (the default grid) or a
# footprint_grid(). The plan's runs carry the grid to their workers.
plan_footprint <- function(footprint, sensors, sources) {
  if (is.null(footprint) || identical(footprint, FALSE)) return(NULL)
  if (isTRUE(footprint)) footprint <- footprint_grid()
  if (!inherits(footprint, "quorvane_footprint_grid")) {
    stop_input("footprint must be TRUE, FALSE or a grid from footprint_grid(), ",
               "not ", show_value(footprint))
  }
  resolve_grid(footprint, sensors, sources)
}

# The season footprint's accumulator (footprint_accumulator()), or NULL
# where the plan keeps none: the intervals the screening keeps are the
# ones counted.
stage_footprint <- function(plan) {
  if (is.null(plan$footprint)) return(NULL)
  counted <- is.na(screened_out(plan$intervals, plan$screening)) &
    is.na(missing_inputs(plan$intervals))
  footprint_accumulator(plan$footprint, plan$sensors, plan$sources, counted)
}

# The season footprint as it accumulates: per sensor the grid's sums of
# weight over the intervals counted (those the screening keeps) and the sum
# of all their weights. add() takes an interval's run summaries; result()
# the campaign's rows, for each source's share of the season's C/Q.
footprint_accumulator <- function(grid, sensors, sources, counted) {
  acc <- new.env(parent = emptyenv())
  acc$z <- lapply(sensors, function(s) numeric(grid$nx * grid$ny))
  acc$total <- stats::setNames(numeric(length(sensors)), names(sensors))
  acc$intervals <- integer()
  acc$add <- function(i, summaries) {
    if (!isTRUE(counted[i])) return(invisible())
    acc$intervals <- c(acc$intervals, i)
    for (sm in summaries) {
      for (s in names(sm$footprint)) {
        f <- sm$footprint[[s]]
        if (is.null(f)) next
        acc$z[[s]][f$index] <- acc$z[[s]][f$index] + f$weight
        acc$total[[s]] <- acc$total[[s]] + f$total
      }
    }
    invisible()
  }
  acc$result <- function(rows) {
    k <- length(acc$intervals)
    middles <- grid_middles(grid)
    lapply(stats::setNames(names(sensors), names(sensors)), function(s) {
      mine <- rows[rows$sensor == s & rows$interval %in% acc$intervals, ]
      cq <- vapply(names(sources), function(src) {
        sum(mine$CQ[mine$source == src], na.rm = TRUE)
      }, 1)
      structure(list(
        x = middles$x, y = middles$y,
        z = matrix(acc$z[[s]] / (max(1, k) * grid$cell^2), grid$nx, grid$ny),
        sensor = sensors[[s]], sources = sources, intervals = k,
        mean_cq = acc$total[[s]] / max(1, k),
        share = if (acc$total[[s]] > 0) cq / acc$total[[s]] else cq * NA),
        class = "quorvane_footprint")
    })
  }
  acc
}

# Catalogue columns as the entry points give them (a list of columns
# with the trajectories that ran away in its attribute "ran_away"): the
# rows within the fetch, a stretch of trajectories, indices moved on,
# pieces joined.

# The trajectories of catalogue columns that ran away from the model (the
# step loop ends a trajectory whose velocity or position leaves what the
# flow allows; see the compiled TrajectoryBounds), by index: the
# attribute "ran_away" of the columns, which only columns with such a
# trajectory have.
ran_away <- function(cols) {
  r <- attr(cols, "ran_away")
  if (is.null(r)) integer() else r
}

with_ran_away <- function(cols, indices) {
  attr(cols, "ran_away") <- if (length(indices)) as.integer(indices)
  cols
}

# A catalogue's rows as far as the trajectories go: a trajectory ends
# where it first reaches the fetch (x <= -fetch). The compiled step loop
# tests the fetch between steps only, so a step that crosses both the
# fetch and the ground records its touchdown beyond the fetch (where the
# step's straight move crossed the fetch first) and, after reflecting,
# may go on. Such a row, and every later row of its trajectory, is
# dropped: of the two crossings in one step, the one reached first
# decides.
within_fetch <- function(cols, scalars) {
  fetch <- scalars[[match("fetchLimit", module_facts()$scalars)]]
  beyond <- which(cols$xOut <= -fetch)
  if (length(beyond) == 0) return(cols)
  ids <- cols$Traj_IDOut
  first <- beyond[!duplicated(ids[beyond])]
  cut <- first[match(ids, ids[first])]
  keep <- is.na(cut) | seq_along(ids) < cut
  with_ran_away(lapply(cols, `[`, keep), ran_away(cols))
}

# Catalogue columns with their trajectories' indices moved on by first.
offset_trajectories <- function(cols, first) {
  away <- ran_away(cols)
  cols$Traj_IDOut <- cols$Traj_IDOut + first
  with_ran_away(cols, away + as.integer(first))
}

# The columns of trajectories from to to - 1 (the indices are sorted, so
# their rows are one stretch).
trajectory_rows <- function(cols, from, to) {
  id <- cols$Traj_IDOut
  before <- findInterval(from - 1, id)
  keep <- seq.int(before + 1, length.out = findInterval(to - 1, id) - before)
  away <- ran_away(cols)
  with_ran_away(lapply(cols, `[`, keep), away[away >= from & away < to])
}

# One list of columns from pieces with the same columns; each column's
# pieces are dropped once it is joined, so at most the joined columns and
# the pieces of one column are held twice.
bind_columns <- function(pieces) {
  away <- unlist(lapply(pieces, ran_away), use.names = FALSE)
  nm <- names(pieces[[1]])
  cols <- lapply(nm, function(j) lapply(pieces, `[[`, j))
  rm(pieces)
  out <- vector("list", length(nm))
  for (j in seq_along(nm)) {
    out[[j]] <- unlist(cols[[j]], use.names = FALSE)
    cols[j] <- list(NULL)
  }
  with_ran_away(stats::setNames(out, nm), away)
}

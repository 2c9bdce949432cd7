# The compiled module as R sees it: its facts (read from the module
# itself), the choice of routine and the module's scalars, and one R
# function per entry point with the conversions of its arguments and
# results.

.module <- new.env(parent = emptyenv())

# The scalar argument order, the variant table, the catalogue's columns and
# the domain top, as the compiled code states them.
module_facts <- function() {
  if (is.null(.module$facts)) {
    .module$facts <- .Call("Quorvane_moduleFacts", PACKAGE = "Quorvane")
  }
  .module$facts
}

# Stable (and neutral) stratification for 1/L >= 0, unstable below.
regime_of <- function(L) if (1 / L >= 0) "stable" else "unstable"

# The routine of the variant table for a stratification and integrator.
module_routine <- function(L, integrator) {
  v <- module_facts()$variants
  v$routine[v$regime == regime_of(L) & v$integrator == integrator]
}

# The module's scalar arguments, in its order, from the inputs of a run
# as touchdowns() names them (run_inputs says which input makes which).
module_scalars <- function(p) {
  unname(scalar_values(p)[module_facts()$scalars])
}

# One call of the compiled routine, as its model routine runs it (the same
# catalogue and draws from R's generator), through the package's own entry
# point, which also names the trajectories that ran away (the routine's
# own result is the catalogue alone); its progress lines are swallowed.
# A trajectory whose release velocity is missing takes no step and is not
# counted as run away.
module_call <- function(routine, release, scalars) {
  utils::capture.output(res <- .Call("Quorvane_exactTrajectories", routine,
                                     release$u, release$v, release$w, scalars,
                                     PACKAGE = "Quorvane"))
  with_ran_away(within_fetch(res$catalogue, scalars), res$ranAway)
}

# Trajectories per chunk of the threaded engine, the unit of work a thread
# takes (results do not depend on it): about 16 chunks a thread, in whole
# lanes of 8 and at most 256, so that a small run's trajectories (a
# pilot's, a sensitivity's 1000) are spread over every thread and its
# longest ones do not leave the other threads waiting.
threads_chunk_size <- function(n, threads) {
  per_chunk <- 8 * ceiling(n / (16 * threads * 8))
  as.integer(min(256, max(8, per_chunk)))
}

# The form of the threaded engine's closures for a routine: "vector" (its
# vector form, several trajectories at once) where the processor has one
# and vector is TRUE, else "scalar". The two round differently in the last
# bits, so the form is part of what defines a threaded run.
threads_form <- function(routine, vector = getOption("Quorvane.vector", TRUE)) {
  if (isTRUE(vector) && .Call("Quorvane_vectorForm", routine,
                              PACKAGE = "Quorvane")) "vector" else "scalar"
}

# Trajectories first to first + n - 1 of a threaded run.
# form is the caller's choice, made once where the options are read (a
# campaign's workers do not see them); lateral one of lateral_modes$mode.
threads_call <- function(routine, scalars, first, n, seed, threads, form,
                         lateral = "both") {
  res <- .Call("Quorvane_threads", routine, scalars, first, n, seed,
               as.integer(threads), threads_chunk_size(n, threads),
               identical(form, "vector"), lateral_code(lateral),
               PACKAGE = "Quorvane")
  with_ran_away(within_fetch(res$catalogue, scalars), res$ranAway)
}

# Several threaded runs drawn together in the background, their chunks on
# one pool of threads (no thread waits on a run's last trajectories while
# another run has some to give): calls is a list of lists of
# threads_call()'s arguments (routine, scalars, first, n, seed, form,
# lateral). threads_batch_start() starts the pool and returns at once (R
# goes on while the threads draw); threads_batch_wait() gives the same
# catalogues as a call each, once drawn (Ctrl-C stops the threads);
# threads_batch_stop() stops them, where the catalogues are no longer
# wanted (a started batch not waited for is stopped when R frees it).
threads_batch_start <- function(calls, threads) {
  threads <- as.integer(threads)
  list(handle = .Call("Quorvane_threadsBatchStart", batch_arguments(calls, threads),
                      threads, PACKAGE = "Quorvane"),
       calls = calls)
}

threads_batch_wait <- function(started) {
  batch_catalogues(.Call("Quorvane_threadsBatchWait", started$handle,
                         PACKAGE = "Quorvane"), started$calls)
}

threads_batch_stop <- function(started) {
  invisible(.Call("Quorvane_threadsBatchStop", started$handle, PACKAGE = "Quorvane"))
}

# A batch's runs as the compiled code takes them, and its results as
# catalogues.
batch_arguments <- function(calls, threads) {
  lapply(calls, function(a) {
    list(a$routine, a$scalars, a$first, a$n, a$seed, threads_chunk_size(a$n, threads),
         identical(a$form, "vector"), lateral_code(a$lateral))
  })
}

batch_catalogues <- function(res, calls) {
  Map(function(r, a) with_ran_away(within_fetch(r$catalogue, a$scalars), r$ranAway),
      res, calls)
}

# One step of the routine's closure from `state` with the deviates xi (the
# load-time arithmetic check's hand-made steps).
module_single_step <- function(routine, state, xi, scalars) {
  .Call("Quorvane_singleStep", routine, state, xi, scalars, PACKAGE = "Quorvane")
}

# The routine's step linearised at `heights`: a matrix, a row a height,
# of U, dt and the step's Jacobian in (u, v, w).
module_step_linearisations <- function(routine, scalars, heights) {
  .Call("Quorvane_stepLinearisations", routine, scalars, heights,
        PACKAGE = "Quorvane")
}

# Mean wind, the variances and the u-w covariance at the release height,
# from the compiled closure of the routine.
module_velocity_statistics <- function(routine, scalars) {
  .Call("Quorvane_velocityStatistics", routine, scalars, PACKAGE = "Quorvane")
}

# The roughness lengths for which the routine's own wind profile gives the
# mean winds U at the release height of scalars (one row per element of
# ustar, L and U, which replace the scalars' own), and the closure's
# sigma_w / ustar there for a neutral ratio of 1: a list of z0,
# sigmaWRatio and fit (0 found, 1 the wind too strong, 2 too weak).
module_wind_profile_inputs <- function(routine, scalars, ustar, L, U) {
  .Call("Quorvane_windProfileInputs", routine, scalars, as.double(ustar),
        as.double(1 / L), as.double(U), PACKAGE = "Quorvane")
}

# Release velocities from standard normals, by the compiled release
# Gaussian of statistics s (the threaded engine's own).
module_release_velocities <- function(s, xi_u, xi_w, xi_v) {
  .Call("Quorvane_releaseVelocities", s, xi_u, xi_w, xi_v, PACKAGE = "Quorvane")
}

# For each touchdown (a0, b0 with cross-wind deviation s, its release
# point moving by da, db along a sensor's path), the probability averaged
# over the path that its cross-wind position lies inside the source of
# `edges` (columns ap, bp, aq, bq, side).
module_cross_wind_probabilities <- function(a0, b0, s, da, db, edges) {
  .Call("Quorvane_crossWindProbabilities", as.double(a0), as.double(b0),
        as.double(s), as.double(da), as.double(db), edges,
        PACKAGE = "Quorvane")
}

# Each trajectory's sum of weights times probabilities inside a source and
# the expected number of touchdowns inside, for touchdowns at along-wind
# offsets x with spreads s, weights w and trajectories traj, released
# along a path (a, b, da, db) in the wind's axes, the source spanning
# range in a with `edges`: list(trajectory, sk, count).
module_lateral_sums <- function(x, s, w, traj, path, range, edges) {
  .Call("Quorvane_lateralSums", as.double(x), as.double(s), as.double(w),
        as.integer(traj), as.double(path), as.double(range),
        edge_columns(edges), PACKAGE = "Quorvane")
}

# A source's edges (source_edges()) in the columns the compiled code
# reads, in its order.
edge_columns <- function(edges) edges[, c("ap", "bp", "aq", "bq", "side"), drop = FALSE]

# The sensitivities of a cell's runs from its catalogues' columns (the
# base first, NULL where a perturbation was not drawn) and each run's
# geometry (list(fetch, directions), direction_geometry()), n trajectories
# a catalogue: per run list(sum, var), a list per perturbation (the
# catalogues', then the directions' after the first).
module_sensitivity_sums <- function(columns, geometry, n, sensors, threads) {
  catalogues <- lapply(columns, function(k) {
    if (is.null(k)) return(NULL)
    list(x = as.double(k$xOut), s = as.double(k[[spread_column()]]),
         w = as.double(k$wTDOut), traj = as.integer(k$Traj_IDOut))
  })
  runs <- lapply(geometry, function(g) {
    g$directions <- lapply(g$directions, function(d) {
      d$sources <- lapply(d$sources, function(src) {
        src$edges <- edge_columns(src$edges)
        src
      })
      d
    })
    g
  })
  .Call("Quorvane_sensitivitySums", unname(catalogues), runs, as.integer(n),
        as.integer(sensors), as.integer(threads), PACKAGE = "Quorvane")
}

# C/Q at u* = 1 of one catalogue (along-wind offsets a sorted, spreads s,
# weights w) at every position of a sensor part (first points pa, pb, the
# path da, db) for the source of `edges`, on `threads` threads.
module_placement_cq <- function(a, s, w, pa, pb, da, db, edges, threads) {
  .Call("Quorvane_placementCQ", a, s, w, pa, pb, da, db, edges,
        as.integer(threads), PACKAGE = "Quorvane")
}

# Stage 2 and 3 of a campaign: the runs planned by plan_runs() executed on
# the future framework, either each on its own (run_direct()) or grouped
# by the catalogue they reuse (run_reusing()), each run reduced to its
# summary as soon as it is done and each interval's rows written to the
# results store as soon as all of its runs are.

# Runs each on its own, in batches of intervals, each batch reduced to its
# rows as soon as it is done: memory holds one batch's catalogues,
# whatever the number of intervals. A batch gives every worker a few
# tasks. failed(intervals) makes the handler of a worker's failure.
run_direct <- function(runs, engine, n, chunk_size, stopping, sensors,
                       sources, intervals, progress, store, failed) {
  interval_of <- vapply(runs, `[[`, 1, "interval")
  todo <- unique(interval_of)
  chunks_per_run <- if (engine == "threads") 1 else ceiling(n / chunk_size)
  per_interval <- length(sensor_heights(sensors)) * chunks_per_run
  batch_size <- max(1, ceiling(4 * future::nbrOfWorkers() / per_interval))
  rows <- list()
  for (batch in split(todo, ceiling(seq_along(todo) / batch_size))) {
    these <- runs[interval_of %in% batch]
    summaries <- tryCatch(
      if (engine == "threads") {
        run_threaded_runs(these, n, progress, stopping, sensors, intervals,
                          sources)
      } else {
        done <- run_chunks(these, n, chunk_size, progress)
        lapply(seq_along(these), function(r) {
          summarise_run(bind_columns(done$chunks[done$run == r]),
                        these[[r]]$args, n, sensors, sources,
                        intervals[["wind_direction"]][these[[r]]$interval])
        })
      },
      FutureError = failed(batch))
    batch_rows <- reduce_runs(these, summaries, intervals, sensors, sources)
    for (i in batch) store$put(i, batch_rows[batch_rows$interval == i, ])
    rows[[length(rows) + 1]] <- batch_rows
  }
  list(rows = rows, catalogues = NULL)
}

# Runs grouped by the catalogue they reuse (one task per catalogue, with
# all of its runs); an interval's rows are reduced and written once all of
# its runs are done. Returns the rows and the counts of catalogues built,
# extended and reused as stored, and of the runs they served.
run_reusing <- function(runs, reuse, seed, n, stopping, sensors, sources,
                        intervals, progress, store, failed) {
  interval_of <- vapply(runs, `[[`, 1, "interval")
  todo <- unique(interval_of)
  cells <- lapply(runs, function(run) {
    catalogue_cell(run$args, reuse$tolerance, seed, run$form)
  })
  keys <- vapply(cells, `[[`, "", "key")
  # A unit's runs go longest fetch first: the catalogue built for it
  # serves the shorter ones.
  fetches <- vapply(runs, function(run) run$args$fetch, 1)
  units <- lapply(split(seq_along(runs), factor(keys, unique(keys))), function(r) {
    r <- r[order(-fetches[r])]
    list(cell = cells[[r[1]]], runs = r)
  })
  summaries <- vector("list", length(runs))
  remaining <- tabulate(match(interval_of, todo), length(todo))
  counts <- c(built = 0, extended = 0, reused = 0, runs = 0)
  rows <- list()
  batch_size <- if (future::nbrOfWorkers() == 1) 1 else 2 * future::nbrOfWorkers()
  for (batch in split(units, ceiling(seq_along(units) / batch_size))) {
    served <- tryCatch(
      serve_units(batch, runs, reuse, n, stopping, sensors, sources,
                  intervals, progress),
      FutureError = failed(interval_of[unlist(lapply(batch, `[[`, "runs"))]))
    for (u in seq_along(batch)) {
      r <- batch[[u]]$runs
      summaries[r] <- served[[u]]$summaries
      counts[served[[u]]$action] <- counts[served[[u]]$action] + 1
      counts["runs"] <- counts["runs"] + length(r)
      remaining <- remaining - tabulate(match(interval_of[r], todo), length(todo))
    }
    for (i in todo[which(remaining == 0)]) {
      mine <- which(interval_of == i)
      interval_rows <- reduce_runs(runs[mine], summaries[mine], intervals,
                                   sensors, sources)
      store$put(i, interval_rows)
      rows[[length(rows) + 1]] <- interval_rows
      summaries[mine] <- list(NULL)
    }
    remaining[remaining == 0] <- NA
  }
  list(rows = rows, catalogues = counts)
}

# Stage 2 with the threaded engine: one task per run, its trajectories on
# the threads of a worker (never more threads than cores over all
# workers), each run's streams from the run's seed. Each task returns its
# run's summary (summarise_run()), in run order.
run_threaded_runs <- function(runs, n, progress, stopping, sensors,
                              intervals, sources) {
  threads <- worker_threads()
  future.apply::future_lapply(runs, function(run) {
    routine <- module_routine(run$args$L, run$args$integrator)
    scalars <- module_scalars(run$args)
    wind <- intervals[["wind_direction"]][run$interval]
    out <- spend_trajectories(n, stopping, function(first, m) {
      threads_call(routine, scalars, first, m, run$seed, threads, run$form)
    }, function(columns, m) {
      summarise_run(columns, run$args, m, sensors, sources, wind)
    })
    progress()
    out
  }, future.seed = NULL, future.packages = "Quorvane")
}

# Threads of one worker: the cores shared out over the plan's workers.
worker_threads <- function() {
  max(1L, as.integer(parallelly::availableCores() %/% future::nbrOfWorkers()))
}

# A run of up to n trajectories, reduced to its summary. With `stopping`,
# trajectories are spent where they matter: a pilot of stopping$pilot
# trajectories, then more (next_trajectories()) until the relative
# standard error of every C/Q above zero is at most stopping$target, or n
# is reached; a pilot with no touchdown inside any source ends there.
# draw(first, m) gives the columns of trajectories first to first + m - 1;
# trajectory k draws from its own stream, so a run stopped at m
# trajectories is the first m of the full run. summarise(columns, m)
# reduces the first m.
spend_trajectories <- function(n, stopping, draw, summarise) {
  if (is.null(stopping)) return(summarise(draw(0, n), n))
  pieces <- list()
  done <- 0
  want <- max(1, min(n, stopping$pilot))
  repeat {
    pieces[[length(pieces) + 1]] <- draw(done, want - done)
    done <- want
    out <- summarise(bind_columns(pieces), done)
    rse <- largest_rse(out$sums)
    if (done >= n || rse <= stopping$target) break
    want <- next_trajectories(done, rse, stopping$target, n)
  }
  out
}

# The largest relative standard error of a run's C/Q above zero; 0 when
# none of its touchdowns falls in a source (a plume-free run).
largest_rse <- function(sums) {
  cq <- sums[, , "cq"]
  hit <- cq > 0
  if (!any(hit)) return(0)
  max(sqrt(sums[, , "var"][hit]) / cq[hit])
}

# Trajectories a run goes on to after `done` of them left a relative
# standard error `rse` above `target`: the error shrinks as one over the
# square root of the trajectories, so about done (rse / target)^2 reach
# it; a tenth more, so that a near miss is not followed by a small step.
# A pilot's error is itself uncertain: at least a quarter more and at
# most four times as many as were done; never more than n.
next_trajectories <- function(done, rse, target, n) {
  aim <- 1.1 * done * (rse / target)^2
  min(n, ceiling(min(4 * done, max(1.25 * done, aim))))
}

# A run reduced to what the results need: its contribution to C/Q of every
# sensor and source (sums_of_catalogue()), the upper bound of a zero C/Q
# and its number of trajectories.
summarise_run <- function(columns, args, n, sensors, sources, wind) {
  td <- new_touchdowns(columns, c(args, n = n),
                       module_routine(args$L, args$integrator))
  sums <- sums_of_catalogue(td, sensors, sources, wind)
  # The bound is only reported where C/Q is zero.
  upper <- if (any(sums[, , "cq"] == 0)) cq_upper_bound(td) else NA_real_
  list(sums = sums, upper = upper, n = n)
}

# Stage 2 with reused catalogues: one task per catalogue (a cell of
# similar conditions at one height) with the runs that reuse it, in turn.
# Each run takes as many of the catalogue's trajectories as it needs
# (spend_trajectories()), scaled to its own u* and cut to its fetch; the
# catalogue is read from the store, extended or built. On more than one
# worker each task uses the store's directory, if any, with a memory of
# its own. Returns, per task, the runs' summaries and what was done with
# the catalogue ("built", "extended" or "reused").
serve_units <- function(units, runs, store, n, stopping, sensors, sources,
                        intervals, progress) {
  threads <- worker_threads()
  work <- lapply(units, function(u) {
    list(cell = u$cell, runs = lapply(runs[u$runs], function(run) {
      c(run, wind = intervals[["wind_direction"]][run$interval])
    }))
  })
  one <- function(unit, store) {
    actions <- character()
    summaries <- lapply(unit$runs, function(run) {
      args <- unit$cell$args
      args$ustar <- run$args$ustar
      args$fetch <- run$args$fetch
      out <- spend_trajectories(n, stopping, function(first, m) {
        got <- serve_catalogue(store, unit$cell, first + m, args$fetch,
                               catalogue_fetch(args$fetch), threads,
                               from = first)
        actions <<- c(actions, got$action)
        got$columns
      }, function(columns, m) {
        summarise_run(scale_catalogue(columns, args$ustar, args$fetch), args,
                      m, sensors, sources, run$wind)
      })
      progress()
      out
    })
    action <- if ("built" %in% actions) "built" else
      if ("extended" %in% actions) "extended" else "reused"
    list(summaries = summaries, action = action)
  }
  if (future::nbrOfWorkers() == 1) return(lapply(work, one, store = store))
  settings <- store_settings(store)
  future.apply::future_lapply(work, function(unit) {
    one(unit, store_from_settings(settings))
  }, future.seed = NULL, future.packages = "Quorvane")
}

# The fetch a catalogue is built with: the run's, rounded up to a whole
# number of 25 m steps, so that runs of nearby fetch share it (a longer
# fetch serves a shorter one).
catalogue_fetch <- function(fetch) ceiling(fetch / 25) * 25

# The L'Ecuyer-CMRG streams of a run's chunks: from the run's seed, one
# after another.
run_streams <- function(run_seed, count) {
  with_preserved_rng({
    set.seed(run_seed, kind = "L'Ecuyer-CMRG", normal.kind = "Inversion")
    s <- get(".Random.seed", envir = globalenv())
    seeds <- vector("list", count)
    for (k in seq_len(count)) {
      seeds[[k]] <- s
      s <- parallel::nextRNGStream(s)
    }
    seeds
  })
}

# Stage 2: every run split into chunks of chunk_size trajectories, each
# from its own stream; the trajectory indices are made global (chunk
# offset), so that a line sensor's release points stay evenly spread over
# all n. Returns one catalogue's columns per chunk, in task order.
run_chunks <- function(runs, n, chunk_size, progress) {
  sizes <- diff(c(seq(0, n - 1, by = chunk_size), n))
  tasks <- list()
  for (r in seq_along(runs)) {
    for (c in seq_along(sizes)) {
      args <- runs[[r]]$args
      args$n <- sizes[c]
      tasks[[length(tasks) + 1]] <- list(run = r, args = args,
                                         offset = (c - 1) * chunk_size)
    }
  }
  # The chunks' streams come from the runs' seeds alone: the caller's
  # generator is left as it was.
  streams <- unlist(lapply(runs, function(run) run_streams(run$seed, length(sizes))),
                    recursive = FALSE)
  chunks <- with_preserved_rng(future.apply::future_lapply(tasks, function(task) {
    td <- do.call(touchdowns, task$args)
    progress()
    list(Traj_IDOut = td$Traj_IDOut + as.integer(task$offset),
         TimeOut = td$TimeOut, xOut = td$xOut, yOut = td$yOut,
         wTDOut = td$wTDOut)
  }, future.seed = streams,
  future.packages = "Quorvane", future.scheduling = 2))
  list(chunks = chunks, run = vapply(tasks, `[[`, 1, "run"))
}

# The run, the unit of the package: one interval at one sensor height. Its
# record (new_run()) holds everything a stage needs, and draw_run() draws
# any stretch of its trajectories: the one place where the engines differ.
# A campaign's runs are executed on the future framework, either each on
# its own (run_direct()) or grouped by the catalogue they reuse
# (run_reusing()), each reduced to its summary as soon as it is done and
# each interval's rows written to the results store as soon as all of its
# runs are.

# The engine of a set of runs and the settings that belong to it alone:
# the exact engine's chunks (each from its own stream of R's generator),
# the threaded engine's choice of its closures' vector form and of how it
# treats the lateral velocity (lateral_modes).
engine_settings <- function(engine, chunk_size = NULL, vector = TRUE,
                            lateral = "both") {
  if (engine == "threads") {
    list(engine = engine, vector = vector, lateral = lateral)
  } else {
    list(engine = engine, chunk_size = chunk_size)
  }
}

# The record of one run. inputs are touchdowns()'s model inputs (height,
# ustar, L, z0, the sigma ratios, kappa, C0, step_fraction, fetch,
# integrator), n its trajectories, engine from engine_settings(). seed:
# the threaded engine's streams, or the exact engine's chunk streams in a
# campaign; NA for an exact run drawn from R's generator as it stands.
# interval, identity and wind_direction place it in a campaign.
# estimator: how its catalogue becomes C/Q.
new_run <- function(inputs, n, engine = engine_settings("exact"),
                    seed = NA_real_, interval = NA_integer_,
                    identity = NA_character_, wind_direction = NA_real_,
                    estimator = "indicator") {
  routine <- run_routine(inputs)
  threaded <- engine$engine == "threads"
  structure(list(
    inputs = inputs[run_input_names], n = n, routine = routine,
    scalars = module_scalars(inputs),
    form = if (threaded) threads_form(routine, engine$vector) else NA_character_,
    seed = seed, identity = identity, interval = interval,
    wind_direction = wind_direction, engine = engine$engine,
    chunk_size = if (threaded || is.null(engine$chunk_size)) n else engine$chunk_size,
    lateral = if (threaded) engine$lateral else "sampled",
    estimator = estimator), class = "quorvane_run")
}

# The routine of the variant table that integrates a run's inputs.
run_routine <- function(inputs) module_routine(inputs$L, inputs$integrator)

# touchdowns()'s model inputs, in its argument order.
run_input_names <- c("height", "ustar", "L", "z0", "su_ustar", "sv_ustar",
                     "sw_ustar", "kappa", "C0", "step_fraction", "fetch",
                     "integrator")

# The first trajectory of each of a run's pieces: the stretches a task
# draws on its own (the exact engine's chunks; one for the threaded engine).
run_pieces <- function(run) seq(0, run$n - 1, by = run$chunk_size)

# Trajectories first to first + m - 1 of a run, as catalogue columns with
# the run's trajectory indices; step(m) after each slice shows progress.
# The threaded engine: trajectory k draws from its own stream of (seed, k).
# The exact engine in a campaign: every chunk of chunk_size trajectories
# from its own stream of R's generator (first on a chunk's start), R's
# state left as it was. An exact run without a seed: from R's generator as
# it stands (first = 0), restored if the run does not finish.
draw_run <- function(run, first, m, threads = 1L, step = NULL) {
  if (run$engine == "threads") {
    return(run_threaded(run$routine, run$scalars, first, m, run$seed,
                        threads, run$form, step, run$lateral))
  }
  if (is.na(run$seed)) {
    saved <- save_rng()
    complete <- FALSE
    on.exit(if (!complete) restore_rng(saved))
    out <- draw_exact(run, m, step)
    complete <- TRUE
    return(out)
  }
  starts <- seq(first, first + m - 1, by = run$chunk_size)
  chunks <- starts %/% run$chunk_size + 1
  streams <- run_streams(run$seed, max(chunks))[chunks]
  bind_columns(lapply(seq_along(starts), function(c) {
    piece <- with_preserved_rng({
      assign(".Random.seed", streams[[c]], envir = globalenv())
      draw_exact(run, min(run$chunk_size, first + m - starts[c]), step)
    })
    piece$Traj_IDOut <- piece$Traj_IDOut + as.integer(starts[c])
    piece
  }))
}

# m trajectories of the exact routine from R's generator: their release
# velocities first, then the routine over slices of them.
draw_exact <- function(run, m, step = NULL) {
  # The release velocities and the normals they are made of: 6 doubles a
  # trajectory, before any is drawn.
  check_memory(48 * m, paste0("n = ", format(m), " trajectories' release ",
                              "velocities"),
               "run fewer trajectories per call (campaign() runs them in chunks)")
  release <- draw_release(m, release_statistics(run$inputs, run$routine))
  run_exact(run$routine, release, run$scalars,
            if (is.null(step)) function(m) NULL else step)
}

# The catalogue class of m of a run's trajectories.
run_touchdowns <- function(columns, run, m = run$n) {
  new_touchdowns(columns, c(run$inputs, n = m, engine = run$engine,
                            seed = run$seed, form = run$form,
                            lateral = run$lateral), run$routine)
}

# Runs each on its own, in batches of intervals, each batch reduced to its
# rows as soon as it is done: memory holds one batch's catalogues,
# whatever the number of intervals. A batch gives every worker a few
# tasks. failed(intervals) makes the handler of a worker's failure.
run_direct <- function(runs, stopping, sensors, sources, progress, store,
                       failed, footprints = NULL) {
  interval_of <- vapply(runs, `[[`, 1, "interval")
  todo <- unique(interval_of)
  per_interval <- sum(lengths(lapply(runs, run_pieces))) / max(1, length(todo))
  batch_size <- max(1, ceiling(4 * future::nbrOfWorkers() / per_interval))
  rows <- list()
  for (batch in split(todo, ceiling(seq_along(todo) / batch_size))) {
    these <- runs[interval_of %in% batch]
    summaries <- tryCatch(run_summaries(these, stopping, sensors, sources,
                                        progress),
                          FutureError = failed(batch))
    batch_rows <- reduce_runs(these, summaries, sensors, sources)
    of_these <- vapply(these, `[[`, 1, "interval")
    for (i in batch) {
      store$put(i, these[of_these == i], batch_rows[batch_rows$interval == i, ])
      if (!is.null(footprints)) footprints$add(i, summaries[of_these == i])
    }
    rows[[length(rows) + 1]] <- batch_rows
  }
  list(rows = rows, catalogues = NULL)
}

# The summaries of runs (summarise_run()), in run order. One task per
# piece of a run: a run of one piece is drawn (with `stopping`, as far as
# it needs) and summarised by its worker; the pieces of a run of several
# are joined and summarised here. A task's closure carries its run's
# record and nothing of the campaign's tables.
run_summaries <- function(runs, stopping, sensors, sources, progress) {
  share <- thread_share()
  tasks <- unlist(lapply(seq_along(runs), function(r) {
    starts <- run_pieces(runs[[r]])
    lapply(starts, function(first) {
      list(r = r, run = runs[[r]], first = first,
           m = min(runs[[r]]$chunk_size, runs[[r]]$n - first),
           whole = length(starts) == 1)
    })
  }), recursive = FALSE)
  done <- map_tasks(tasks, function(task) {
    run <- task$run
    threads <- worker_threads(share)
    out <- if (task$whole) {
      spend_trajectories(run$n, stopping_of(run, stopping), function(first, m) {
        draw_run(run, first, m, threads)
      }, function(columns, m) {
        summarise_run(columns, run, m, sensors, sources)
      }, function(out, columns, m) {
        with_run_footprint(out, columns, run, m, sensors)
      })
    } else {
      draw_run(run, task$first, task$m, threads)
    }
    progress()
    out
  }, scheduling = 2)
  of_run <- vapply(tasks, `[[`, 1, "r")
  lapply(seq_along(runs), function(r) {
    mine <- which(of_run == r)
    if (tasks[[mine[1]]]$whole) return(done[[mine]])
    columns <- bind_columns(done[mine])
    with_run_footprint(summarise_run(columns, runs[[r]], runs[[r]]$n, sensors,
                                     sources),
                       columns, runs[[r]], runs[[r]]$n, sensors)
  })
}

# Runs grouped by the catalogue they reuse (one task per catalogue, with
# all of its runs); an interval's rows are reduced and written once all of
# its runs are done. Returns the rows and the counts of catalogues built,
# extended and reused as stored, and of the runs they served.
run_reusing <- function(runs, reuse, seed, stopping, sensors, sources,
                        progress, store, failed, footprints = NULL) {
  interval_of <- vapply(runs, `[[`, 1, "interval")
  todo <- unique(interval_of)
  cells <- lapply(runs, function(run) {
    catalogue_cell(run$inputs, reuse$tolerance, seed, run$form, run$lateral)
  })
  keys <- vapply(cells, `[[`, "", "key")
  # A unit's runs go longest fetch first: the catalogue built for it
  # serves the shorter ones.
  fetches <- vapply(runs, function(run) run$inputs$fetch, 1)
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
      serve_units(batch, runs, reuse, stopping, sensors, sources, progress),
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
      interval_rows <- reduce_runs(runs[mine], summaries[mine], sensors,
                                   sources)
      store$put(i, runs[mine], interval_rows)
      if (!is.null(footprints)) footprints$add(i, summaries[mine])
      rows[[length(rows) + 1]] <- interval_rows
      summaries[mine] <- list(NULL)
    }
    remaining[remaining == 0] <- NA
  }
  list(rows = rows, catalogues = counts)
}

# What a worker needs to count its threads, gathered where the plan is
# known: options(Quorvane.threads) (read here: workers do not see the
# caller's options), this machine's name, and how many of the plan's
# workers run on each host ("." for this machine), or NULL where the plan
# does not say (a scheduler's jobs).
thread_share <- function() {
  list(fixed = getOption("Quorvane.threads"),
       caller = Sys.info()[["nodename"]], hosts = plan_hosts())
}

plan_hosts <- function() {
  s <- future::plan()
  if (inherits(s, "uniprocess") || inherits(s, "multisession") ||
      inherits(s, "multicore")) {
    return(c("." = future::nbrOfWorkers()))
  }
  if (!inherits(s, "cluster")) return(NULL)
  w <- tryCatch(eval(formals(s)$workers), error = function(e) NULL)
  hosts <- if (inherits(w, "cluster")) {
    vapply(w, function(node) if (is.null(node$host)) "localhost" else node$host, "")
  } else if (is.character(w)) w else if (is.numeric(w)) rep("localhost", w)
  if (is.null(hosts)) return(NULL)
  hosts[hosts %in% c("localhost", "127.0.0.1", Sys.info()[["nodename"]])] <- "."
  c(table(hosts))
}

# Threads of one worker, counted on the worker: options(Quorvane.threads)
# where the caller set it, else the cores of the machine the worker runs
# on shared out over the plan's workers there (one worker per host where
# the plan does not say).
worker_threads <- function(share = thread_share()) {
  if (!is.null(share$fixed)) {
    return(check_count(share$fixed, "options(Quorvane.threads)"))
  }
  node <- Sys.info()[["nodename"]]
  key <- if (identical(node, share$caller)) "." else node
  sharing <- if (!is.null(share$hosts) && key %in% names(share$hosts)) {
    share$hosts[[key]]
  } else 1
  max(1L, as.integer(machine_cores() %/% sharing))
}

# This machine's cores as parallelly counts them (cgroups, schedulers,
# R CMD check's limit), but not the one core a future's worker is told to
# keep to (mc.cores = 1 there, against nested parallelism: the threads
# here are what this worker is given).
machine_cores <- function() {
  all <- parallelly::availableCores(which = "all")
  all <- all[!names(all) %in% "mc.cores"]
  max(1L, as.integer(min(all, na.rm = TRUE)))
}

# A run of up to n trajectories, reduced to its summary. With `stopping`,
# trajectories are spent where they matter: a pilot of stopping$pilot
# trajectories, then more (next_trajectories()) until the relative
# standard error of every C/Q that is not negligible is at most
# stopping$target, or n is reached; a run whose C/Q are all negligible
# (rse_ratio()) ends there.
# draw(first, m) gives the columns of trajectories first to first + m - 1;
# trajectory k draws from its own stream, so a run stopped at m
# trajectories is the first m of the full run. summarise(columns, m)
# reduces the first m; finish(out, columns, m) adds what only the last
# summary needs (a footprint).
spend_trajectories <- function(n, stopping, draw, summarise,
                               finish = function(out, columns, m) out) {
  if (is.null(stopping)) {
    columns <- draw(0, n)
    return(finish(summarise(columns, n), columns, n))
  }
  pieces <- list()
  done <- 0
  want <- max(1, min(n, stopping$pilot))
  repeat {
    pieces[[length(pieces) + 1]] <- draw(done, want - done)
    done <- want
    columns <- bind_columns(pieces)
    out <- summarise(columns, done)
    ratio <- rse_ratio(out$sums, stopping$negligible, stopping$target)
    if (done >= n || ratio <= 1) break
    want <- next_trajectories(done, ratio, 1, n)
  }
  finish(out, columns, done)
}

# How far a run's C/Q that are not negligible are from their targets:
# the largest ratio of relative standard error to target, one target for
# all or one per sensor and source. Not negligible: above zero, and with
# an upper bound C/Q + 3 SE above `negligible` (s/m). 0 when all are (a
# plume-free run: by the indicator when no touchdown falls in a source, by
# the lateral estimate, which is never exactly zero near a source, when
# every bound is that small). A target of 0 is reached only by an error
# of 0.
rse_ratio <- function(sums, negligible, target) {
  cq <- sums[, , "cq"]
  se <- sqrt(sums[, , "var"])
  hit <- cq > 0 & cq + 3 * se > negligible
  if (!any(hit)) return(0)
  rse <- (se / cq)[hit]
  t <- rep_len(target, length(cq))[hit]
  max(ifelse(t > 0, rse / t, ifelse(rse > 0, Inf, 0)))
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
# and its number of trajectories, from the columns of its first m.
summarise_run <- function(columns, run, m, sensors, sources) {
  td <- run_touchdowns(columns, run, m)
  sums <- sums_of_catalogue(td, sensors, sources, run$wind_direction,
                            run$estimator)
  # The bound is only reported where C/Q is zero.
  upper <- if (any(sums[, , "cq"] == 0)) cq_upper_bound(td) else NA_real_
  list(sums = sums, upper = upper, n = m)
}

# Stage 2 with reused catalogues: one task per catalogue (a cell of
# similar conditions at one height) with the runs that reuse it, in turn.
# Each run takes as many of the catalogue's trajectories as it needs
# (spend_trajectories()), scaled to its own u* and cut to its fetch; the
# catalogue is read from the store, extended or built. On more than one
# worker each task uses the store's directory, if any, with a memory of
# its own. Returns, per task, the runs' summaries and what was done with
# the catalogue ("built", "extended" or "reused").
serve_units <- function(units, runs, store, stopping, sensors, sources,
                        progress) {
  share <- thread_share()
  work <- lapply(units, function(u) list(cell = u$cell, runs = runs[u$runs]))
  one <- function(unit, store) {
    threads <- worker_threads(share)
    actions <- character()
    summaries <- lapply(unit$runs, function(run) {
      # The run as its cell's catalogue serves it: the cell's inputs at the
      # run's u* and fetch.
      served <- new_run(
        utils::modifyList(unit$cell$args, run$inputs[c("ustar", "fetch")]),
        run$n, engine_settings("threads", vector = run$form == "vector",
                               lateral = run$lateral),
        seed = unit$cell$seed, interval = run$interval,
        identity = run$identity, wind_direction = run$wind_direction,
        estimator = run$estimator)
      served$footprint <- run$footprint
      fetch <- run$inputs$fetch
      out <- spend_trajectories(run$n, stopping_of(run, stopping), function(first, m) {
        got <- serve_catalogue(store, unit$cell, first + m, fetch,
                               catalogue_fetch(fetch), threads, from = first)
        actions <<- c(actions, got$action)
        scale_catalogue(got$columns, run$inputs$ustar, fetch)
      }, function(columns, m) {
        summarise_run(columns, served, m, sensors, sources)
      }, function(out, columns, m) {
        with_run_footprint(out, columns, served, m, sensors)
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
  map_tasks(work, function(unit) one(unit, store_from_settings(settings)))
}

# f over tasks on the future plan's workers, in task order. On a
# sequential plan, in this process by lapply(): Ctrl-C then stops the
# task at once and reaches the caller as the interrupt it is (a
# sequential future would finish its other tasks first and report an
# error).
map_tasks <- function(tasks, f, scheduling = 1) {
  if (inherits(future::plan(), "sequential")) return(lapply(tasks, f))
  future.apply::future_lapply(tasks, f, future.seed = NULL,
                              future.packages = "Quorvane",
                              future.scheduling = scheduling)
}

# A worker's interrupt (a future's FutureInterruptError) signalled again
# as an interrupt, which handlers of interrupts see; then the same stop
# as Ctrl-C at the prompt.
resignal_interrupt <- function() {
  signalCondition(structure(class = c("interrupt", "condition"),
                            list(message = "interrupted", call = NULL)))
  invokeRestart("abort")
}

# The fetch a catalogue is built with: the run's, rounded up to a whole
# number of 25 m steps, so that runs of nearby fetch share it (a longer
# fetch serves a shorter one).
catalogue_fetch <- function(fetch) ceiling(fetch / 25) * 25

# The L'Ecuyer-CMRG streams of a run's first `count` chunks: from the run's
# seed, one after another.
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

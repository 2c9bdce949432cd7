# The run, the unit of the package: one interval at one sensor height. Its
# record (new_run()) holds everything a stage needs; a run made from
# another (served from a cell's catalogue, a cell's own catalogue, a
# perturbation) is derived from its record (derive_run()), never rebuilt
# field by field, so that a new field reaches every path. draw_run() draws
# any stretch of a run's trajectories: the one place where the engines
# differ.

# The engine of a set of runs and the settings that belong to it alone:
# the exact engine's chunks (each from its own stream of R's generator),
# the threaded engine's choice of its closures' vector form and of how it
# treats the lateral velocity (a mode of lateral_modes).
engine_settings <- function(engine, chunk_size = NULL, vector = TRUE,
                            lateral = "both") {
  if (engine == "threads") {
    list(engine = engine, vector = vector, lateral = lateral)
  } else {
    list(engine = engine, chunk_size = chunk_size)
  }
}

# The settings of a run that say how its catalogue becomes results, not
# how it is drawn: estimator, how C/Q is made of the touchdowns
# (cq_estimators). A new such setting is one argument here, with its
# default; campaign() sets it in its plan, every path carries it on, and
# the results directory's key holds it.
run_settings <- function(estimator = "indicator") {
  list(estimator = estimator)
}

# The record of one run. inputs are touchdowns()'s model inputs (height,
# ustar, L, z0, the sigma ratios, kappa, C0, step_fraction, fetch,
# integrator), n its trajectories, engine from engine_settings(). seed:
# the threaded engine's streams, or the exact engine's chunk streams in a
# campaign; NA for an exact run drawn from R's generator as it stands.
# interval, identity and wind_direction place it in a campaign; settings
# from run_settings(), a field each.
new_run <- function(inputs, n, engine = engine_settings("exact"),
                    seed = NA_real_, interval = NA_integer_,
                    identity = NA_character_, wind_direction = NA_real_,
                    settings = run_settings()) {
  fields <- c(list(inputs = inputs, n = n, seed = seed, identity = identity,
                   interval = interval, wind_direction = wind_direction,
                   engine = engine$engine, chunk_size = engine$chunk_size,
                   lateral = engine$lateral), settings)
  complete_run(fields, isTRUE(engine$vector))
}

# A run made from another: its record with the fields given replaced (or
# added), what follows from them made again. Every other field is carried
# as it is. vector: whether the threaded engine's closures take their
# vector form where the routine has one (by default as the run's did).
derive_run <- function(run, ..., vector = identical(run$form, "vector")) {
  changes <- list(...)
  fields <- unclass(run)
  for (nm in names(changes)) fields[nm] <- list(changes[[nm]])
  complete_run(fields, vector)
}

# The fields of a run record that follow from the others: the routine and
# the module's scalars from the inputs, the form from the routine; the
# threaded engine draws a run as one piece (its chunk is n), the exact
# engine samples v and y. The record's fields in their order, then any
# others.
complete_run <- function(fields, vector) {
  fields$inputs <- fields$inputs[run_input_names]
  fields$routine <- run_routine(fields$inputs)
  fields$scalars <- module_scalars(fields$inputs)
  threaded <- fields$engine == "threads"
  fields$form <- if (threaded) threads_form(fields$routine, vector) else NA_character_
  if (threaded || is.null(fields$chunk_size)) fields$chunk_size <- fields$n
  if (!threaded) fields$lateral <- "sampled"
  structure(c(fields[run_fields], fields[setdiff(names(fields), run_fields)]),
            class = "quorvane_run")
}

# The fields every run record has, in their order; its settings
# (run_settings()) follow.
run_fields <- c("inputs", "n", "routine", "scalars", "form", "seed",
                "identity", "interval", "wind_direction", "engine",
                "chunk_size", "lateral")

# The routine of the variant table that integrates a run's inputs.
run_routine <- function(inputs) module_routine(inputs$L, inputs$integrator)

# The model's settings that every run of a call shares, beside the
# interval's inputs (the run inputs whose source is "model"), from a list
# or environment of values that holds them.
model_settings <- function(values) {
  nm <- run_inputs_from("model")
  stats::setNames(lapply(nm, function(n) values[[n]]), nm)
}

# The inputs of a run that an interval table gives, one column each.
interval_input_names <- function() run_inputs_from("interval")

# A run's model inputs from row i of an interval table at a release
# height, with its fetch and the model's settings: the one place an
# interval's columns become a run's inputs (every input of run_input_names
# that is neither the height, the fetch nor a model setting is a column).
interval_inputs <- function(intervals, i, height, fetch, model) {
  cols <- interval_input_names()
  c(list(height = height),
    lapply(stats::setNames(cols, cols), function(nm) intervals[[nm]][i]),
    list(fetch = fetch), model)
}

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
    offset_trajectories(piece, as.integer(starts[c]))
  }))
}

# draw_run() of several threaded runs at once, in the background: pieces
# is a list of list(run, first, m), whose trajectories go to one pool of
# threads while R goes on; threads_batch_wait() gives their columns,
# threads_batch_stop() stops the threads.
start_threaded_runs <- function(pieces, threads = 1L) {
  threads_batch_start(lapply(pieces, function(p) {
    list(routine = p$run$routine, scalars = p$run$scalars, first = p$first, n = p$m,
         seed = p$run$seed, form = p$run$form, lateral = p$run$lateral)
  }), threads)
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

# The catalogue class of m of a run's trajectories; with the number of
# them that ran away from the model (attribute "ran_away", where any did).
run_touchdowns <- function(columns, run, m = run$n) {
  td <- new_touchdowns(columns, c(run$inputs, n = m, engine = run$engine,
                                  seed = run$seed, form = run$form,
                                  lateral = run$lateral), run$routine)
  away <- sum(ran_away(columns) < m)
  if (away > 0) attr(td, "ran_away") <- away
  td
}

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

# A run's trajectories in slices that R can interrupt: the exact routine
# over slices of its release vectors, the threaded engine over slices of
# its trajectory indices, each slice's size aimed at a wall time.

# Wall time a slice aims at: short enough that R answers Ctrl-C between two
# slices well within a second, long enough that the calls cost nothing.
slice_seconds <- 0.2

# The next slice's size from the last one's: aimed at `seconds`, grown at
# most fourfold at a time.
next_slice_size <- function(size, elapsed, seconds = slice_seconds) {
  aim <- if (elapsed > 0) size * seconds / elapsed else 4 * size
  as.integer(max(1, min(4 * size, floor(aim))))
}

# A run of n trajectories as consecutive slices: call(first, m) returns the
# catalogue columns of trajectories first to first + m - 1 (indices already
# those of the run), step(m) is called after each slice. Slices aim at
# slice_seconds (adapt) so that R answers Ctrl-C between two of them.
run_sliced <- function(n, call, step = function(m) NULL, size = 16L,
                       adapt = TRUE, seconds = slice_seconds) {
  pieces <- list()
  done <- 0L
  while (done < n) {
    m <- min(size, n - done)
    started <- proc.time()[["elapsed"]]
    pieces[[length(pieces) + 1L]] <- call(done, m)
    if (adapt) {
      size <- next_slice_size(m, proc.time()[["elapsed"]] - started, seconds)
    }
    done <- done + m
    step(m)
  }
  bind_columns(pieces)
}

# The exact routine over slices of the release vectors. Every trajectory
# starts with a fresh block of deviates, so the slices draw R's stream
# exactly as one call would: the catalogue (indices offset per slice) and
# the generator state afterwards are those of one call.
run_exact <- function(routine, release, scalars, step = function(m) NULL,
                      size = 16L, adapt = TRUE) {
  run_sliced(length(release$u), function(first, m) {
    piece <- module_call(routine, lapply(release, `[`, first + seq_len(m)),
                         scalars)
    offset_trajectories(piece, first)
  }, step, size, adapt)
}

# Trajectories first to first + n - 1 of a threaded run: trajectory k
# draws from its own stream of (seed, k), so the run is one call (the
# calling thread answers Ctrl-C) or, to show progress, consecutive slices
# of about a second: the same result.
run_threaded <- function(routine, scalars, first, n, seed, threads, form,
                         step = NULL, lateral = "both") {
  if (is.null(step)) {
    return(threads_call(routine, scalars, first, n, seed, threads, form,
                        lateral))
  }
  run_sliced(n, function(done, m) {
    threads_call(routine, scalars, first + done, m, seed, threads, form,
                 lateral)
  }, step, size = 64L * threads, seconds = 5 * slice_seconds)
}

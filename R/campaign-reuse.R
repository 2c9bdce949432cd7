# Campaign stage: the runs, when catalogues are reused. Runs of similar
# conditions share the catalogue of their cell (catalogue_store()), each
# served from it as its own run would be.

# Runs grouped by the catalogue they reuse (one task per catalogue, with
# all of its runs); an interval's rows are reduced and written once all of
# its runs are done. Returns the rows and the counts of catalogues built,
# extended and reused as stored, and of the runs they served.
run_reusing <- function(runs, plan, progress, failed, footprints = NULL) {
  reuse <- plan$reuse
  sensors <- plan$sensors
  sources <- plan$sources
  interval_of <- vapply(runs, `[[`, 1, "interval")
  todo <- unique(interval_of)
  cells <- lapply(runs, function(run) {
    catalogue_cell(run$inputs, reuse$tolerance, plan$seed, run$form, run$lateral)
  })
  # A unit's runs go longest fetch first: the catalogue built for it
  # serves the shorter ones.
  fetches <- vapply(runs, function(run) run$inputs$fetch, 1)
  units <- lapply(group_cells(cells), function(g) {
    list(cell = g$cell, runs = g$members[order(-fetches[g$members])])
  })
  summaries <- vector("list", length(runs))
  remaining <- tabulate(match(interval_of, todo), length(todo))
  counts <- c(built = 0, extended = 0, reused = 0, runs = 0)
  rows <- list()
  batch_size <- if (future::nbrOfWorkers() == 1) 1 else 2 * future::nbrOfWorkers()
  for (batch in split(units, ceiling(seq_along(units) / batch_size))) {
    served <- tryCatch(
      serve_units(batch, runs, reuse, plan$stopping, sensors, sources, progress),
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
      plan$store$put(i, runs[mine], interval_rows)
      if (!is.null(footprints)) footprints$add(i, summaries[mine])
      rows[[length(rows) + 1]] <- interval_rows
      summaries[mine] <- list(NULL)
    }
    remaining[remaining == 0] <- NA
  }
  list(rows = rows, catalogues = counts)
}

# The runs with reused catalogues: one task per catalogue (a cell of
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
      served <- served_run(run, unit$cell)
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

# The fetch a catalogue is built with: the run's, rounded up to a whole
# number of 25 m steps, so that runs of nearby fetch share it (a longer
# fetch serves a shorter one).
catalogue_fetch <- function(fetch) ceiling(fetch / 25) * 25

# A run as its cell's catalogue serves it: the run's record with the
# cell's inputs at the run's u* and fetch and the cell's seed (the fields
# that say where its trajectories come from); every other field is the
# run's own.
served_run <- function(run, cell) {
  derive_run(run, inputs = utils::modifyList(cell$args,
                                             run$inputs[c("ustar", "fetch")]),
             seed = cell$seed)
}

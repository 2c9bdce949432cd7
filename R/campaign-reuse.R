# Campaign stage: the runs, when catalogues are reused. Runs of similar
# conditions share the catalogue of their cell (catalogue_store()), each
# served from it as its own run would be.

# Runs grouped by the catalogue they reuse (one task per catalogue, with
# all of its runs). Each served run is a piece of its interval
# (interval_keeper()): the worker that serves an interval's last run joins
# the interval's rows and writes them; runs an earlier call kept are not
# served again. Returns the rows and the counts of catalogues built,
# extended and reused as stored, and of the runs they served.
run_reusing <- function(runs, plan, progress, failed, footprints = NULL) {
  reuse <- plan$reuse
  sensors <- plan$sensors
  sources <- plan$sources
  interval_of <- vapply(runs, `[[`, 1, "interval")
  works <- interval_works(runs, chunked = FALSE)
  keeper <- interval_keeper(plan, !is.null(footprints))
  keeper$clear(works)
  # Each run's work and its piece there (a run is one piece).
  work_of <- match(interval_of, vapply(works, `[[`, 1, "interval"))
  piece_of <- ave(seq_along(runs), interval_of, FUN = seq_along)
  left <- unlist(lapply(seq_along(works), function(w) {
    which(work_of == w)[keeper$left(works[[w]])]
  }))
  if (length(left) < length(runs)) progress(amount = length(runs) - length(left))
  cells <- lapply(runs, function(run) {
    catalogue_cell(run$inputs, reuse$tolerance, plan$seed, run$form, run$lateral)
  })
  # A unit's runs go longest fetch first: the catalogue built for it
  # serves the shorter ones.
  fetches <- vapply(runs, function(run) run$inputs$fetch, 1)
  units <- lapply(group_cells(cells[left]), function(g) {
    members <- left[g$members]
    list(cell = g$cell, runs = members[order(-fetches[members])])
  })
  serve <- function(batch, keeper) {
    serve_units(lapply(batch, function(u) {
      c(u, list(works = works[work_of[u$runs]], pieces = piece_of[u$runs]))
    }), runs, reuse, plan$stopping, sensors, sources, progress, keeper)
  }
  outs <- lapply(works, function(work) vector("list", length(work$pieces)))
  remaining <- tabulate(work_of[left], length(works))
  counts <- c(built = 0, extended = 0, reused = 0, runs = 0)
  rows <- list()
  joined <- list()
  finish <- function(w) {
    keeper$finish(works[[w]], outs[[w]], function(p) {
      r <- which(work_of == w)[p]
      served <- serve(list(list(cell = cells[[r]], runs = r)), NULL)
      served[[1]]$pieces[[1]]$out
    })
  }
  take <- function(d) {
    if (!is.null(footprints)) footprints$add(d$interval, d$summaries)
    rows[[length(rows) + 1]] <<- d$rows
  }
  # Intervals whose every run an earlier call kept are joined first.
  for (w in which(remaining == 0)) take(finish(w))
  remaining[remaining == 0] <- NA
  batch_size <- if (future::nbrOfWorkers() == 1) 1 else 2 * future::nbrOfWorkers()
  for (batch in split(units, ceiling(seq_along(units) / batch_size))) {
    served <- tryCatch(serve(batch, keeper),
                       FutureError = failed(interval_of[unlist(lapply(batch, `[[`, "runs"))]))
    for (u in seq_along(batch)) {
      r <- batch[[u]]$runs
      counts[served[[u]]$action] <- counts[served[[u]]$action] + 1
      counts["runs"] <- counts["runs"] + length(r)
      remaining <- remaining - tabulate(work_of[r], length(works))
      for (d in served[[u]]$pieces) {
        w <- match(d$interval, vapply(works, `[[`, 1, "interval"))
        if (!is.null(d$rows)) joined[[as.character(w)]] <- d
        else if (!is.null(d$out)) outs[[w]][d$piece] <- list(d$out)
      }
    }
    for (w in which(remaining == 0)) {
      d <- joined[[as.character(w)]]
      take(if (is.null(d)) finish(w) else d)
      outs[w] <- list(NULL)
      joined[[as.character(w)]] <- NULL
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
# its own. A unit names, beside its cell and runs, each run's interval
# work and piece there (interval_works()): each run's summary, moved to
# its own inputs (offset_summary()), goes to keeper$done() (with no
# keeper, it is given back as the piece's output). Returns, per task,
# what keeper$done() gave for each run (`pieces`) and what was done with
# the catalogue (`action`: "built", "extended" or "reused").
serve_units <- function(units, runs, store, stopping, sensors, sources,
                        progress, keeper = NULL) {
  share <- thread_share()
  work <- lapply(units, function(u) {
    list(cell = u$cell, runs = runs[u$runs], works = u$works, pieces = u$pieces)
  })
  one <- function(unit, store) {
    threads <- worker_threads(share)
    actions <- character()
    pieces <- lapply(seq_along(unit$runs), function(k) {
      run <- unit$runs[[k]]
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
      out <- offset_summary(out, run)
      if (is.null(keeper)) return(list(out = out))
      keeper$done(unit$works[[k]], unit$pieces[[k]], out)
    })
    action <- if ("built" %in% actions) "built" else
      if ("extended" %in% actions) "extended" else "reused"
    list(pieces = pieces, action = action)
  }
  if (future::nbrOfWorkers() == 1) return(lapply(work, one, store = store))
  settings <- store_settings(store)
  map_tasks(work, function(unit) one(unit, store_from_settings(settings)))
}

# A run as its cell's catalogue serves it: the run's record with the
# cell's inputs at the run's u* and fetch and the cell's seed (the fields
# that say where its trajectories come from); every other field is the
# run's own.
served_run <- function(run, cell) {
  derive_run(run, inputs = utils::modifyList(cell$args,
                                             run$inputs[c("ustar", "fetch")]),
             seed = cell$seed)
}

# A catalogue serves the runs of its cell from the cell's centre, not
# from each run's own inputs: each run's C/Q is moved to its own inputs
# to first order, through C/Q's response to every input the
# sensitivities measured (at the run's own geometry), each response
# shrunk by its Monte Carlo noise, and the variance that noise leaves is
# counted in its standard error.
# The runs get their offset (`offset`, part of their record and so of
# the results' key) where the plan has sensitivities.
with_reuse_offsets <- function(runs, per_run, plan) {
  for (r in seq_along(runs)) {
    s <- per_run[[r]]
    if (is.null(s) || is.null(attr(s, "steps"))) next
    run <- runs[[r]]
    cell <- catalogue_cell(run$inputs, plan$reuse$tolerance, plan$seed,
                           run$form, run$lateral)
    runs[[r]]$offset <- reuse_offset(s, run$inputs, cell$args)
  }
  runs
}

# The offset of C/Q at inputs `own` from C/Q at the cell's `centre`, per
# sensor and source: its log (`log_factor`) and the relative variance
# that the responses' noise leaves it (`var`), from the sensitivities `s`
# of the run (run_sensitivities()). A response is the slope between the
# two sides of its perturbation (one side where the steps could not
# integrate the other), shrunk by its noise; a C/Q of zero has none. Larger moves than log(2)
# are taken as log(2): beyond that C/Q is far from linear in the inputs.
reuse_offset <- function(s, own, centre) {
  steps <- attr(s, "steps")
  moves <- c(su_ustar = log(own$su_ustar / centre$su_ustar),
             sv_ustar = log(own$sv_ustar / centre$sv_ustar),
             sw_ustar = log(own$sw_ustar / centre$sw_ustar),
             stability = 1 / own$L - 1 / centre$L,
             z0 = log(own$z0 / centre$z0))
  base <- s$base
  seen <- !is.na(base) & base > 0
  log_factor <- base
  log_factor[] <- 0
  variance <- log_factor
  for (k in names(moves)) {
    if (moves[[k]] == 0) next
    plus <- s[[paste0(k, "+")]]
    minus <- s[[paste0(k, "-")]]
    up <- steps$plus[[k]]
    down <- steps$minus[[k]]
    if (!(up > down)) next
    dp <- log(pmax(plus, 0) / base)
    dm <- log(pmax(minus, 0) / base)
    slope <- ifelse(is.na(plus), dm / down, ifelse(is.na(minus), dp / up,
                                                   (dp - dm) / (up - down)))
    noise <- ifelse(is.na(plus), 0, s[[paste0("var:", k, "+")]]) +
      ifelse(is.na(minus), 0, s[[paste0("var:", k, "-")]])
    span <- ifelse(is.na(plus), -down, ifelse(is.na(minus), up, up - down))
    ok <- seen & is.finite(slope) & slope != 0 & is.finite(noise)
    # The slope's Monte Carlo variance, and the share of the slope to
    # trust: a slope not above its noise moves nothing, a clear one moves
    # C/Q by nearly all of it (the least-squares shrinkage b^2 / (b^2 + v),
    # b^2 taken as the squared slope less its noise); what it leaves is
    # that share of the noise.
    # (In relative terms throughout: C/Q at a plume's far edge can be so
    # small that its square underflows.)
    v <- (sqrt(noise) / base / span)^2
    ok <- ok & is.finite(v)
    v <- v[ok]
    trust <- pmax(0, 1 - v / slope[ok]^2)
    log_factor[ok] <- log_factor[ok] + trust * slope[ok] * moves[[k]]
    variance[ok] <- variance[ok] + trust * v * moves[[k]]^2
  }
  list(log_factor = pmin(pmax(log_factor, -log(2)), log(2)), var = variance)
}

# A served run's summary moved to its own inputs by its offset
# (with_reuse_offsets()): C/Q times the factor, its variance scaled alike
# and the offset's own added.
offset_summary <- function(summary, run) {
  off <- run$offset
  if (is.null(off)) return(summary)
  f <- exp(off$log_factor)
  move <- function(sums) {
    cq <- sums[, , "cq"]
    sums[, , "var"] <- sums[, , "var"] * f^2 + (cq * f)^2 * off$var
    sums[, , "cq"] <- cq * f
    sums[, , "largest"] <- sums[, , "largest"] * f
    sums
  }
  summary$sums <- move(summary$sums)
  # The inert C/Q beside a deposited one moves alike.
  if (!is.null(summary$inert)) summary$inert <- move(summary$inert)
  summary
}

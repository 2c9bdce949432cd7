# An interval's work in pieces that may end on different workers: the
# chunks of the runs drawn in several (the exact engine's), or the runs of
# an interval served from different catalogues. Each piece is kept in the
# results directory as it ends, and the worker that ends the interval's
# last piece joins them into the interval's rows, writes those there and
# drops the pieces: what a worker finished is kept whatever becomes of
# the caller, on every run path, and a rerun draws only the pieces that
# are not kept. Without a results directory the pieces go back to the
# caller, which joins them.

# The work of each interval of `runs`: the interval, its runs' records and
# its pieces, list(r, first, m, whole): one per chunk of a run drawn in
# several (run_pieces()), else one for the run (whole). With
# chunked = FALSE, every run is one piece (a served run).
interval_works <- function(runs, chunked = TRUE) {
  interval_of <- vapply(runs, `[[`, 1, "interval")
  lapply(unique(interval_of), function(i) {
    mine <- runs[interval_of == i]
    pieces <- unlist(lapply(seq_along(mine), function(r) {
      starts <- if (chunked) run_pieces(mine[[r]]) else 0
      lapply(starts, function(first) {
        list(r = r, first = first, m = min(mine[[r]]$chunk_size, mine[[r]]$n - first),
             whole = length(starts) == 1)
      })
    }), recursive = FALSE)
    list(interval = i, runs = mine, pieces = pieces)
  })
}

# What keeps the pieces of the plan's intervals and joins them
# (interval_works()). A whole piece's output is its run's summary
# (summarise_run()), a chunk's its catalogue columns. On the worker,
# done(work, p, out) keeps piece p's output and, where it was the
# interval's last, joins the interval: it gives list(interval, rows,
# summaries) when it joined (summaries where keep_summaries), else
# list(interval, piece, out) (out only without a results directory,
# where the caller keeps what the worker gives). On the caller,
# left(work) gives the pieces not kept, and finish(work, outs, redo) joins
# an interval the workers did not, from the outputs the caller holds
# (outs, one per piece or NULL), those kept, and redo(p) for any other.
# clear(works) removes what an earlier call's worker left while joining.
interval_keeper <- function(plan, keep_summaries = FALSE) {
  sensors <- plan$sensors
  sources <- plan$sources
  store <- plan$store
  pieces <- plan$piece_store
  kept <- !is.null(plan$results)
  extra_of <- function(work, p) {
    piece <- work$pieces[[p]]
    list(run = piece$r, first = piece$first, whole = piece$whole,
         footprint = work$runs[[piece$r]]$footprint)
  }
  files_of <- function(work) {
    vapply(seq_along(work$pieces), function(p) {
      pieces$file(work$interval, work$runs, extra_of(work, p))
    }, "")
  }
  # Held while a worker joins the interval: the first to make it joins.
  lock_of <- function(work) {
    sub("\\.rds$", ".joining", store$file(work$interval, work$runs))
  }
  join <- function(work, outs) {
    of_run <- vapply(work$pieces, `[[`, 1, "r")
    summaries <- lapply(seq_along(work$runs), function(r) {
      mine <- which(of_run == r)
      if (work$pieces[[mine[1]]]$whole) return(outs[[mine]])
      run <- work$runs[[r]]
      columns <- bind_columns(outs[mine])
      with_run_footprint(summarise_run(columns, run, run$n, sensors, sources),
                         columns, run, run$n, sensors)
    })
    rows <- reduce_runs(work$runs, summaries, sensors, sources)
    store$put(work$interval, work$runs, rows)
    if (kept) unlink(files_of(work))
    list(interval = work$interval, rows = rows,
         summaries = if (keep_summaries) summaries)
  }
  held <- function(work, p) pieces$get(work$interval, work$runs, extra_of(work, p))
  list(
    left = function(work) {
      if (!kept) return(seq_along(work$pieces))
      which(!file.exists(files_of(work)))
    },
    done = function(work, p, out) {
      if (!kept) return(list(interval = work$interval, piece = p, out = out))
      pieces$put(work$interval, work$runs, out, extra_of(work, p))
      not_last <- list(interval = work$interval, piece = p)
      if (!all(file.exists(files_of(work)))) return(not_last)
      lock <- lock_of(work)
      if (!dir.create(lock, showWarnings = FALSE)) return(not_last)
      on.exit(unlink(lock, recursive = TRUE))
      outs <- lapply(seq_along(work$pieces), function(q) if (q == p) out else held(work, q))
      # A kept piece that cannot be read is drawn again by the caller.
      if (any(vapply(outs, is.null, TRUE))) return(not_last)
      join(work, outs)
    },
    finish = function(work, outs, redo) {
      outs <- lapply(seq_along(work$pieces), function(q) {
        out <- if (q <= length(outs)) outs[[q]]
        if (is.null(out) && kept) out <- held(work, q)
        if (is.null(out)) out <- redo(q)
        out
      })
      joined <- join(work, outs)
      unlink(lock_of(work), recursive = TRUE)
      joined
    },
    clear = function(works) {
      if (kept) for (work in works) unlink(lock_of(work), recursive = TRUE)
    })
}

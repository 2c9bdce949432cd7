# Campaign stage: the runs. Every run of the plan is drawn (on the future
# plan's workers), stopped where its C/Q are good enough, reduced to its
# summary as soon as it is done, and each interval's runs to its rows of
# C/Q as soon as all of them are, on the worker that ends the last, which
# writes them to the results directory.

# The runs of the plan (with the targets of mc_share, where the
# sensitivities set them): each interval read back from the results
# directory where it is there, the others run, each on its own or served
# from reused catalogues. Returns the dispersion rows of every interval
# run (one per interval and sensor-source pair), the counts of the
# catalogues used (or NULL) and the run records.
stage_runs <- function(plan, sens = NULL, footprints = NULL) {
  runs <- plan$runs
  if (!is.null(sens) && !is.null(plan$uncertainty$mc_share)) {
    runs <- with_run_targets(runs, sens$per_run, plan)
  }
  if (!is.null(sens) && !is.null(plan$reuse)) {
    runs <- with_reuse_offsets(runs, sens$per_run, plan)
  }
  pieces <- vapply(runs, function(run) length(run_pieces(run)), 1)
  progress <- progressr::progressor(steps = sum(pieces))
  interval_of <- vapply(runs, `[[`, 1, "interval")
  rows <- list()
  todo <- unique(interval_of)
  for (i in todo) {
    stored <- plan$store$get(i, runs[interval_of == i])
    if (is.null(stored)) next
    rows[[length(rows) + 1]] <- stored
    progress(amount = sum(pieces[interval_of == i]))
    todo <- setdiff(todo, i)
  }
  if (!is.null(footprints) && length(todo) < length(unique(interval_of))) {
    warning("footprint: the season footprint holds the ", length(todo),
            " interval(s) run in this call, not the ",
            length(unique(interval_of)) - length(todo), " read back from ",
            plan$results, " (the results keep C/Q, not grids)", call. = FALSE)
  }
  failed <- function(batch) function(e) {
    # An interrupted worker on this machine is the user's Ctrl-C; a
    # scheduler's job is interrupted when it is cancelled or preempted.
    if (inherits(e, "FutureInterruptError") && !on_scheduler()) resignal_interrupt()
    batch <- unique(batch)
    if (!is.null(plan$results)) {
      # the workers keep what they finish: name the intervals they did not
      batch <- Filter(function(i) is.null(plan$store$get(i, runs[interval_of == i])),
                      batch)
    }
    named <- vapply(utils::head(batch, 5), function(i) {
      interval_label(plan$intervals, i)
    }, "")
    stop_input("a worker failed while running interval(s) ",
               paste(named, collapse = ", "),
               if (length(batch) > 5) sprintf(" (and %d more)", length(batch) - 5),
               ": ", conditionMessage(e),
               if (!is.null(plan$results)) paste0(
                 ". The intervals finished before are saved in ", plan$results,
                 ": run the same call again to continue"))
  }
  mine <- runs[interval_of %in% todo]
  ran <- if (is.null(plan$reuse)) {
    run_direct(mine, plan, progress, failed, footprints)
  } else {
    run_reusing(mine, plan, progress, failed, footprints)
  }
  list(rows = do.call(rbind, c(rows, ran$rows)), catalogues = ran$catalogues,
       runs = runs)
}

# Runs each on its own, in batches of intervals, each batch reduced to its
# rows as soon as it is done: memory holds one batch's catalogues (of a
# batch of whole threaded runs, those of the runs its workers hold open),
# whatever the number of intervals. A batch gives every worker a few
# tasks. failed(intervals) makes the handler of a worker's failure.
run_direct <- function(runs, plan, progress, failed, footprints = NULL) {
  interval_of <- vapply(runs, `[[`, 1, "interval")
  todo <- unique(interval_of)
  pieces <- lengths(lapply(runs, run_pieces))
  whole <- all(pieces == 1)
  batch_size <- if (whole && on_scheduler()) {
    # Workers keep their catalogues: one call for the lot, in which future
    # keeps `workers` jobs queued and submits the next as one ends (calls
    # one after another would wait on each call's last job). With a
    # footprint, one round of jobs a call: the grids held are a round's.
    if (is.null(footprints)) length(todo) else {
      min(length(todo), future::nbrOfWorkers() * tasks_per_job(length(todo)))
    }
  } else if (whole) {
    # Each worker's tasks draw their runs together (interval_tasks()),
    # with at most run_window() runs open at once.
    1024 * future::nbrOfWorkers()
  } else {
    max(1, ceiling(4 * future::nbrOfWorkers() / (sum(pieces) / max(1, length(todo)))))
  }
  rows <- list()
  for (batch in split(todo, ceiling(seq_along(todo) / batch_size))) {
    these <- runs[interval_of %in% batch]
    # Tasks of intervals whose workers draw their runs (whole) or of the
    # pieces of runs drawn in chunks, whose workers join an interval's
    # pieces once all are done; either way the interval's rows are made
    # and written to the results directory on a worker.
    done <- tryCatch(if (whole) {
      interval_tasks(these, plan, progress, !is.null(footprints))
    } else {
      piece_tasks(these, plan, progress, !is.null(footprints))
    }, FutureError = failed(batch))
    batch_rows <- do.call(rbind, lapply(done, `[[`, "rows"))
    batch_rows <- batch_rows[order(batch_rows$interval), , drop = FALSE]
    if (!is.null(footprints)) {
      for (d in done) footprints$add(d$interval, d$summaries)
    }
    rows[[length(rows) + 1]] <- batch_rows
  }
  list(rows = rows, catalogues = NULL)
}

# Runs of one piece each, in tasks of several intervals: the worker
# draws the task's runs together (spend_together(), the threaded ones in
# one compiled call a round), reduces each interval to its rows as soon as
# its runs are done and puts them in the results directory, so that what a
# worker finished is kept whatever becomes of the calling process. The
# rows of each interval, with its runs' summaries where a season
# footprint wants them.
interval_tasks <- function(runs, plan, progress, keep_summaries) {
  share <- thread_share()
  sensors <- plan$sensors
  sources <- plan$sources
  stopping <- plan$stopping
  store <- plan$store
  interval_of <- vapply(runs, `[[`, 1, "interval")
  intervals <- unique(interval_of)
  # On a scheduler a task is an interval (its jobs carry several); else
  # each worker gets about two tasks.
  per_task <- if (on_scheduler()) 1 else {
    max(1, ceiling(length(intervals) / (2 * future::nbrOfWorkers())))
  }
  tasks <- lapply(split(intervals, ceiling(seq_along(intervals) / per_task)), function(g) {
    list(intervals = g, runs = runs[interval_of %in% g])
  })
  done <- map_tasks(tasks, function(task) {
    threads <- worker_threads(share)
    of <- vapply(task$runs, `[[`, 1, "interval")
    items <- lapply(task$runs, function(run) {
      list(n = run$n, stopping = stopping_of(run, stopping),
           summarise = function(columns, m) {
             summarise_run(columns, run, m, sensors, sources, bounded = FALSE)
           },
           finish = function(out, columns, m) {
             with_run_footprint(with_upper_bound(out, columns = columns, m = m),
                                columns, run, m, sensors)
           })
    })
    threaded <- all(vapply(task$runs, function(run) run$engine == "threads", TRUE))
    draw_all <- function(requests) {
      lapply(requests, function(r) draw_run(task$runs[[r$item]], r$first, r$m, threads))
    }
    # The threaded engine's rounds drawn in the background.
    draws <- if (threaded) background_draws(function(r) task$runs[[r$item]], threads)
    summaries <- vector("list", length(items))
    left <- tabulate(match(of, task$intervals), length(task$intervals))
    kept <- list()
    finished <- function(i, out) {
      progress()
      summaries[[i]] <<- out
      iv <- of[i]
      at <- match(iv, task$intervals)
      left[at] <<- left[at] - 1
      if (left[at] == 0) {
        mine <- which(of == iv)
        rows <- reduce_runs(task$runs[mine], summaries[mine], sensors, sources)
        store$put(iv, task$runs[mine], rows)
        kept[[length(kept) + 1]] <<- list(interval = iv, rows = rows,
                                          summaries = if (keep_summaries) summaries[mine])
      }
    }
    spend_together(items, draw_all, finished, draws, window = run_window())
    kept[order(match(vapply(kept, `[[`, 1, "interval"), task$intervals))]
  }, scheduling = 2)
  unlist(done, recursive = FALSE)
}

# Runs drawn in pieces (interval_works()): one task per piece, a whole
# run drawn (with `stopping`, as far as it needs) and summarised by its
# worker, a chunk of a run drawn in several kept as its columns; the
# worker that ends an interval's last piece joins them into its rows
# (interval_keeper()). A task carries its interval's run records and
# nothing of the campaign's tables. Pieces an earlier call kept are not
# drawn again. The rows of each interval (list(interval, rows,
# summaries)), in order.
piece_tasks <- function(runs, plan, progress, keep_summaries) {
  share <- thread_share()
  sensors <- plan$sensors
  sources <- plan$sources
  stopping <- plan$stopping
  keeper <- interval_keeper(plan, keep_summaries)
  works <- interval_works(runs)
  keeper$clear(works)
  draw_piece <- function(work, p, threads) {
    piece <- work$pieces[[p]]
    run <- work$runs[[piece$r]]
    if (!piece$whole) return(draw_run(run, piece$first, piece$m, threads))
    spend_trajectories(run$n, stopping_of(run, stopping), function(first, m) {
      draw_run(run, first, m, threads)
    }, function(columns, m) {
      summarise_run(columns, run, m, sensors, sources)
    }, function(out, columns, m) {
      with_run_footprint(out, columns, run, m, sensors)
    })
  }
  tasks <- unlist(lapply(works, function(work) {
    lapply(keeper$left(work), function(p) list(work = work, p = p))
  }), recursive = FALSE)
  kept <- sum(lengths(lapply(works, `[[`, "pieces"))) - length(tasks)
  if (kept > 0) progress(amount = kept)
  done <- map_tasks(tasks, function(task) {
    out <- draw_piece(task$work, task$p, worker_threads(share))
    progress()
    keeper$done(task$work, task$p, out)
  }, scheduling = 2)
  finish_intervals(works, done, keeper, function(work, p) {
    draw_piece(work, p, worker_threads(share))
  })
}

# Each interval's rows from what the tasks gave (interval_keeper()'s
# done()): those a worker joined as they are, the others joined here from
# the pieces given back or kept, redo(work, p) making any other. In the
# order of works.
finish_intervals <- function(works, done, keeper, redo) {
  joined <- Filter(function(d) !is.null(d$rows), done)
  at <- vapply(joined, `[[`, 1, "interval")
  open <- Filter(function(d) is.null(d$rows), done)
  of_open <- vapply(open, `[[`, 1, "interval")
  lapply(works, function(work) {
    j <- match(work$interval, at)
    if (!is.na(j)) return(joined[[j]])
    outs <- vector("list", length(work$pieces))
    for (d in open[of_open == work$interval]) {
      if (!is.null(d$out)) outs[d$piece] <- list(d$out)
    }
    keeper$finish(work, outs, function(p) redo(work, p))
  })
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
  spend_together(list(list(n = n, stopping = stopping, summarise = summarise,
                           finish = finish)),
                 function(requests) lapply(requests, function(r) draw(r$first, r$m)))[[1]]
}

# The runs a worker holds open at once (spend_together()'s window): their
# rounds fill the threads, and memory holds their catalogues.
run_window <- function() 128L

# Rounds of threaded runs drawn in the background, for spend_together():
# run_of(request) is the run of a request.
background_draws <- function(run_of, threads) {
  list(start = function(requests) {
         start_threaded_runs(lapply(requests, function(r) {
           list(run = run_of(r), first = r$first, m = r$m)
         }), threads)
       },
       wait = threads_batch_wait, stop = threads_batch_stop)
}

# Runs spent as spend_trajectories() spends one, several at once: items
# is a list of list(n, stopping, summarise, finish), and each round draws
# what every unfinished run wants in one call of draw_all(requests)
# (requests: a list of list(item, first, m); it returns their columns),
# so that small draws (the pilots) share the threads. finished(i, out) is
# called as item i's summary is made. The items' summaries, in order.
#
# With `draws` (background_draws()), the items are spent in two sides
# that take turns: one side's round is drawn while R sums the other's, so
# that the threads do not wait on R between rounds. At most `window`
# items are open at once (half of them a side): as a side's runs end,
# the next items join its next round, so that memory holds the open
# runs' catalogues and the rounds stay full. Each item's draws are the
# same either way.
spend_together <- function(items, draw_all, finished = function(i, out) NULL,
                           draws = NULL, window = Inf) {
  k <- length(items)
  if (k == 0) return(list())
  sides <- if (is.null(draws)) 1L else 2L
  if (is.null(draws)) {
    draws <- list(start = function(requests) draw_all(requests),
                  wait = function(started) started, stop = function(started) NULL)
  }
  per_side <- ceiling(min(window, k) / sides)
  waiting <- seq_len(k)
  open <- lapply(seq_len(sides), function(h) integer())
  # Items join side h up to its share of the window.
  admit <- function(h) {
    room <- max(0, per_side - length(open[[h]]))
    open[[h]] <<- c(open[[h]], utils::head(waiting, room))
    waiting <<- utils::tail(waiting, max(0, length(waiting) - room))
  }
  for (h in seq_len(sides)) admit(h)
  pieces <- lapply(seq_len(k), function(i) list())
  drawn <- numeric(k)
  want <- vapply(items, function(it) {
    if (is.null(it$stopping)) it$n else max(1, min(it$n, it$stopping$pilot))
  }, 1)
  out <- vector("list", k)
  start <- function(h) {
    draws$start(lapply(open[[h]], function(i) {
      list(item = i, first = drawn[i], m = want[i] - drawn[i])
    }))
  }
  # Sums one side's round: each run done, or wanting more.
  sum_round <- function(h, got) {
    more <- logical(length(open[[h]]))
    for (j in seq_along(open[[h]])) {
      i <- open[[h]][j]
      it <- items[[i]]
      pieces[[i]][[length(pieces[[i]]) + 1]] <<- got[[j]]
      drawn[i] <<- want[i]
      columns <- bind_columns(pieces[[i]])
      summary <- it$summarise(columns, drawn[i])
      if (!is.null(it$stopping) && drawn[i] < it$n) {
        ratio <- rse_ratio(summary$sums, it$stopping$negligible, it$stopping$target)
        if (ratio > 1) {
          want[i] <<- next_trajectories(drawn[i], ratio, 1, it$n)
          more[j] <- TRUE
          next
        }
      }
      out[[i]] <<- it$finish(summary, columns, drawn[i])
      pieces[i] <<- list(NULL)
      finished(i, out[[i]])
    }
    open[[h]] <<- open[[h]][more]
  }
  # One round at a time on the threads: as one side's round ends, the
  # other side's starts before the first is summed.
  running <- 1L
  started <- start(1L)
  on.exit(if (!is.null(started)) draws$stop(started))
  while (!is.null(started)) {
    got <- draws$wait(started)
    h <- running
    started <- NULL
    other <- if (sides == 2) 3L - h else h
    if (other != h && length(open[[other]]) > 0) {
      running <- other
      started <- start(other)
    }
    sum_round(h, got)
    admit(h)
    if (is.null(started) && length(open[[h]]) > 0) {
      running <- h
      started <- start(h)
    }
  }
  out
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
# and its number of trajectories, from the columns of its first m; how
# many of them ran away from the model; with the record it was made from
# (the run as its catalogue served it).
# With bounded = FALSE the bound is left out (NA), for a summary made only
# to decide whether a run needs more trajectories (with_upper_bound()
# adds it to the last).
summarise_run <- function(columns, run, m, sensors, sources, bounded = TRUE) {
  td <- run_touchdowns(columns, run, m)
  sums <- sums_of_catalogue(td, sensors, sources, run$wind_direction,
                            run$estimator, run$deposition)
  away <- attr(td, "ran_away")
  # With deposition (the run's deposition velocities), the inert C/Q of
  # the same touchdowns beside it.
  inert <- attr(sums, "inert")
  attr(sums, "inert") <- NULL
  out <- list(sums = sums, upper = NA_real_, n = m, run = run,
              ran_away = if (is.null(away)) 0 else away)
  if (!is.null(inert)) out$inert <- inert
  if (bounded) with_upper_bound(out, td) else out
}

# A run's summary with the upper bound of a zero C/Q, from its catalogue
# (td, or the columns of its first m trajectories): the bound is only
# reported where C/Q is zero.
with_upper_bound <- function(out, td = run_touchdowns(columns, out$run, m),
                             columns = NULL, m = out$n) {
  if (any(out$sums[, , "cq"] == 0)) out$upper <- cq_upper_bound(td)
  out
}

# Each interval's run summaries (one per height its sensors
# need) combined into C/Q of every sensor and source, with its standard
# error and counts: one row per interval and sensor-source pair, the
# dispersion results that a results directory keeps, a column each of
# dispersion_columns (R/schemas.R).
reduce_runs <- function(runs, summaries, sensors, sources) {
  interval_of <- vapply(runs, `[[`, 1, "interval")
  # The table's columns, a value per interval, sensor and source, made
  # into one data frame at the end.
  cols <- list()
  add <- function(...) {
    v <- list(...)
    for (k in names(v)) cols[[k]][[length(cols[[k]]) + 1]] <<- v[[k]]
  }
  for (i in unique(interval_of)) {
    mine <- which(interval_of == i)
    cq <- combine_sums(lapply(summaries[mine], `[[`, "sums"))
    se <- attr(cq, "se")
    deposition <- runs[[mine[1]]]$deposition
    inert <- if (is.null(deposition)) cq else {
      combine_sums(lapply(summaries[mine], `[[`, "inert"))
    }
    heights <- vapply(runs[mine], function(run) run$inputs$height, 1)
    fetches <- vapply(runs[mine], function(run) run$inputs$fetch, 1)
    for (s in names(sensors)) {
      own <- vapply(sensor_parts(sensors[[s]]), function(part) {
        which.min(abs(heights - part$height))
      }, 1L)
      first <- summaries[[mine[own[1]]]]
      fetch <- max(fetches[own])
      away <- sum(vapply(summaries[mine[unique(own)]], function(sm) {
        if (is.null(sm$ran_away)) 0 else sm$ran_away
      }, 1))
      for (src in names(sources)) {
        add(interval = i, sensor = s, source = src,
            height = mean_height(sensors[[s]]), fetch = fetch, n = first$n,
            CQ = cq[s, src], CQ_se = se[s, src],
            CQ_upper = if (cq[s, src] == 0) first$upper else NA_real_,
            touchdowns = attr(cq, "touchdowns")[s, src], ran_away = away,
            CQ_inert = inert[s, src],
            vd = if (is.null(deposition)) 0 else deposition$vd)
      }
    }
  }
  out <- new_dispersion_rows(lapply(cols, unlist, use.names = FALSE))
  out[order(out$interval, match(out$sensor, names(sensors)),
            match(out$source, names(sources))), ]
}

# A C/Q that no touchdown of N trajectories made is not proof of zero:
# with none of N trajectories touching down inside, at most 3 of them
# would (95 %), each contributing about what a touching trajectory of the
# catalogue contributes (the 95th percentile of its 2/N sum 1/|w|, taken
# wherever it touches down): C/Q below 3 times that.
cq_upper_bound <- function(td) {
  if (nrow(td) == 0) return(NA_real_)
  s <- rowsum(touchdown_weight(td), td$Traj_IDOut, reorder = FALSE)[, 1]
  3 * stats::quantile(s, 0.95, names = FALSE)
}

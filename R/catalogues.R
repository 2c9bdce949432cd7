# Catalogues reused by similarity. Every velocity of the model scales with
# u* (mean wind, sigmas, the square root of eps times the height) and every
# time scale with 1/u*, so a catalogue released at u* = 1 m/s in
# wind-aligned coordinates is any other u*'s catalogue with w times u* and
# time over u*, positions unchanged, and C/Q(u*) = C/Q(1) / u*. The wind
# direction only turns it onto the map. What is left to match is the
# stability, the roughness and the sigma ratios: intervals whose values
# fall in one cell of a grid over them share the catalogue released at the
# cell's centre.

#' Tolerance of catalogue reuse
#'
#' How far an interval's stability, roughness and velocity statistics may
#' lie from those of the catalogue it reuses (see [catalogue_store()]).
#' The values are the half-widths of the cells of a grid: every interval
#' in a cell reuses the catalogue released at the cell's centre, so an
#' interval's catalogue depends on its own values alone, never on the
#' other intervals of a campaign or on what a store already holds.
#'
#' Stability is gridded in `z/L` (release height over the Obukhov length,
#' stable and unstable apart) on a scale that is even near neutral and
#' logarithmic far from it: an interval lies within about
#' `sqrt(zL^2 + (zL_relative * z/L)^2)` of its cell's centre. `z0` and the
#' three sigma ratios are gridded on logarithmic scales: within a factor
#' `1 + z0` and `1 + sigma` of the centre.
#'
#' The defaults were chosen by measurement (`bench/catalogue_tolerance.R`):
#' on 40 intervals drawn from a season of field conditions (screened ones
#' left out), for a line and a point sensor at 50000 trajectories, C/Q
#' from the reused catalogues and from direct runs of the intervals with
#' other seeds differed by at most 2.2 combined standard errors (30 pairs
#' with a plume, none beyond 3), with a mean standardised difference of
#' 0.51 +/- 0.20 against 0.34 +/- 0.16 for catalogues released at each
#' interval's own values and compared with the same direct runs (so the
#' offset is theirs, not the reuse's). At twice these values two pairs
#' lay beyond 3 standard errors (the largest at 4.0), and more at three
#' times. Smaller values give more catalogues, each closer to its
#' intervals; larger ones give fewer, at the cost of a bias that grows
#' with them. Reuse pays where many intervals share a cell: on a season
#' whose sigma ratios scatter from one interval to the next, few do.
#'
#' @param zL Half-width of a cell of `z/L` near neutral.
#' @param zL_relative Relative half-width of a cell of `z/L` away from
#'   neutral.
#' @param z0 Relative half-width of a cell of the roughness length.
#' @param sigma Relative half-width of a cell of each sigma ratio.
#' @return A `quorvane_tolerance` list.
#' @examples
#' catalogue_tolerance()
#' catalogue_tolerance(sigma = 0.02)   # tighter in the sigma ratios
#' @export
catalogue_tolerance <- function(zL = 0.01, zL_relative = 0.05, z0 = 0.05,
                                sigma = 0.025) {
  check_positive(zL, "zL")
  check_positive(zL_relative, "zL_relative")
  check_positive(z0, "z0")
  check_positive(sigma, "sigma")
  structure(list(zL = zL, zL_relative = zL_relative, z0 = z0, sigma = sigma),
            class = "quorvane_tolerance")
}

#' @export
print.quorvane_tolerance <- function(x, ...) {
  cat(sprintf(paste0("Catalogue reuse within z/L +/- sqrt(%g^2 + (%g z/L)^2), ",
                     "z0 x/ %g, sigma ratios x/ %g\n"),
              x$zL, x$zL_relative, 1 + x$z0, 1 + x$sigma))
  invisible(x)
}

#' A store of reusable touchdown catalogues
#'
#' Holds the catalogues a [campaign()] builds so that every interval whose
#' conditions lie within `tolerance` of a catalogue's reuses it: released
#' at u* = 1 m/s and scaled to the interval's u* (vertical velocities times
#' u*, times over u*, C/Q over u*), turned to its wind direction, and cut
#' to its fetch. Catalogues are matched on the release height, integrator,
#' `C0`, `kappa` and step fraction exactly, and on `z/L`, `z0` and the
#' sigma ratios within the tolerance. A catalogue holds the first
#' trajectories of its own streams (the threaded engine's); a run that
#' needs more extends it, so a stored catalogue serves any number of
#' trajectories up to what it holds and gives the same result as one built
#' afresh.
#'
#' The store lives in memory (up to `memory` megabytes; the catalogues used
#' least recently are dropped first) and, when `dir` names a directory, on
#' disk: one R serialisation file (RDS) per catalogue, named by its key
#' and written under a temporary name, then renamed, so a file is whole or
#' absent. A later campaign, another R session or the workers of a cluster
#' that share the directory reuse them.
#'
#' @param dir A directory for the catalogues (created if missing; it must
#'   be writable, which is checked here), or `NULL` to keep them in memory
#'   only.
#' @param tolerance From [catalogue_tolerance()].
#' @param memory Megabytes of catalogues kept in memory.
#' @return A `quorvane_store`; see [catalogue_list()] and
#'   [catalogue_clear()].
#' @examples
#' store <- catalogue_store()
#' iv <- field_trial$intervals[1:2, ]
#' res <- campaign(iv, field_trial$sensors, field_trial$source, n = 400,
#'                 catalogues = store)
#' catalogue_list(store)
#' @export
catalogue_store <- function(dir = NULL, tolerance = catalogue_tolerance(),
                            memory = 256) {
  if (!inherits(tolerance, "quorvane_tolerance")) {
    stop_input("tolerance must come from catalogue_tolerance(), not ",
               show_value(tolerance))
  }
  check_positive(memory, "memory")
  if (!is.null(dir)) {
    if (!is.character(dir) || length(dir) != 1 || is.na(dir)) {
      stop_input("dir must be the path of a directory, not ", show_value(dir))
    }
    dir.create(dir, showWarnings = FALSE, recursive = TRUE)
    if (!dir.exists(dir)) stop_input("dir: cannot create the directory ", dir)
    # A store keeps what it builds: a directory it cannot write in would
    # lose the first catalogue of a campaign, and the campaign with it.
    check_writable(dir, "catalogue_store(dir)")
    dir <- normalizePath(dir)
  }
  store <- new.env(parent = emptyenv())
  store$dir <- dir
  store$tolerance <- tolerance
  store$memory <- memory * 2^20
  store$cache <- new.env(parent = emptyenv())
  store$used <- character()
  structure(store, class = "quorvane_store")
}

#' @export
print.quorvane_store <- function(x, ...) {
  cat(sprintf("Catalogue store: %d in memory%s\n", length(x$used),
              if (is.null(x$dir)) "" else paste0(", on disk in ", x$dir)))
  print(x$tolerance)
  invisible(x)
}

# The cell of a run's inputs: a key (also its file name), the identity its
# streams are seeded from, and the inputs of its catalogue (the cell's
# centre, at u* = 1), from the campaign's seed. Each input is treated as
# its row of run_inputs says (its column `cell`): part of the key exactly,
# or gridded, or scaled, or dropped. The grid: stability by asinh(|z/L| / a)
# in steps of 2 zL_relative (a = zL / zL_relative), so a cell spans about
# 2 zL near neutral and 2 zL_relative |z/L| far from it; z0 and the sigma
# ratios by their logarithms in steps of 2 log(1 + tolerance). The form of
# the threaded engine's closures ("vector" or "scalar") is part of the
# key: the two round differently.
catalogue_cell <- function(args, tolerance, seed,
                           form = threads_form(run_routine(args)),
                           lateral = "sampled") {
  tol <- tolerance
  number <- function(x) format(x, digits = 15)
  cell_args <- args
  parts <- character()
  for (r in order(run_inputs$rank, na.last = NA)) {
    nm <- run_inputs$name[r]
    treated <- cell_treatment(run_inputs[r, ], args, tol)
    cell_args[nm] <- list(treated$centre)
    parts[run_inputs$key[r]] <- treated$part
  }
  for (nm in run_inputs$name[run_inputs$cell == "scaled"]) cell_args[[nm]] <- 1
  for (nm in run_inputs$name[run_inputs$cell == "dropped"]) cell_args[[nm]] <- NULL
  key <- paste0("catalogue_", paste(parts, collapse = "_"), "_", form,
                if (lateral != "sampled") paste0("_lateral-", lateral), "_tol",
                paste(vapply(unclass(tol), number, ""), collapse = "-"),
                "_seed", number(seed))
  list(key = key, args = cell_args, seed = identity_seed(seed, key),
       form = form, lateral = lateral)
}

# One input's treatment in a cell (`row` of run_inputs, the run's inputs
# args, the tolerance tol): its part of the key and the cell centre's
# value.
cell_treatment <- function(row, args, tol) {
  number <- function(x) format(x, digits = 15)
  v <- args[[row$name]]
  switch(row$cell,
         exact = list(part = paste0(row$key, if (is.character(v)) v else number(v)),
                      centre = v),
         log = {
           rel <- tol[[row$tolerance]]
           k <- floor(log(v) / (2 * log1p(rel)))
           list(part = paste0(row$key, k), centre = exp((k + 0.5) * 2 * log1p(rel)))
         },
         stability = {
           stable <- 1 / v >= 0
           zeta <- abs(args$height / v)
           a <- tol$zL / tol$zL_relative
           width <- 2 * tol$zL_relative
           k <- floor(asinh(zeta / a) / width)
           list(part = paste0(if (stable) "stable" else "unstable", "_", row$key, k),
                centre = (if (stable) 1 else -1) * args$height /
                  (a * sinh((k + 0.5) * width)))
         })
}

# Members (runs, or intervals at a height) grouped by their cells (a
# catalogue_cell() each, the members' order): per cell, in the order the
# cells first appear, the cell and its members' indices. The campaign's
# reuse, its sensitivities and sensor placement group by it.
group_cells <- function(cells) {
  keys <- vapply(cells, `[[`, "", "key")
  lapply(split(seq_along(cells), factor(keys, unique(keys))), function(m) {
    list(cell = cells[[m[1]]], members = m)
  })
}

# A catalogue of a cell as a threaded run: inputs (the cell's, with a
# fetch) and n trajectories from the cell's seed, in the cell's form and
# lateral mode; settings as for new_run().
cell_run <- function(cell, inputs, n, settings = run_settings()) {
  new_run(inputs, n, engine_settings("threads", vector = cell$form == "vector",
                                     lateral = cell$lateral),
          seed = cell$seed, settings = settings)
}

# File of a catalogue in a store's directory.
catalogue_file <- function(dir, key) file.path(dir, paste0(key, ".rds"))

# A stored catalogue (a list of key, args, seed, n, fetch and the columns)
# from memory or disk, or NULL.
store_get <- function(store, key) {
  entry <- store$cache[[key]]
  if (is.null(entry) && !is.null(store$dir)) {
    f <- catalogue_file(store$dir, key)
    if (file.exists(f)) {
      entry <- tryCatch(readRDS(f), error = function(e) e)
      problem <- stored_catalogue_problem(entry, key)
      if (is.null(problem)) {
        remember(store, entry)
      } else {
        warning("catalogues: ", f, " ", problem, "; it is built again",
                call. = FALSE)
        entry <- NULL
      }
    }
  }
  if (!is.null(entry)) store$used <- c(setdiff(store$used, key), key)
  entry
}

# Why a catalogue read from a file cannot be used, or NULL: it could not
# be read, is another cell's, is not whole (columns of unequal length,
# trajectory indices out of order or beyond its n), or its columns are
# not those written (a checksum of them is kept beside them).
stored_catalogue_problem <- function(entry, key) {
  if (inherits(entry, "error")) {
    return(paste("cannot be read:", conditionMessage(entry)))
  }
  if (!is.list(entry) || !identical(entry$key, key)) {
    return("holds another cell's catalogue")
  }
  cols <- entry$columns
  n <- entry$n
  whole <- is.numeric(n) && length(n) == 1 && is.finite(n) && n >= 0 &&
    is.numeric(entry$fetch) && length(entry$fetch) == 1 &&
    (is.null(cols) || (is.list(cols) &&
      (identical(names(cols), module_facts()$columns) ||
         identical(names(cols), c(module_facts()$columns, spread_column()))) &&
      length(unique(lengths(cols))) == 1 &&
      !is.unsorted(cols$Traj_IDOut) &&
      all(cols$Traj_IDOut >= 0 & cols$Traj_IDOut < n)))
  if (!isTRUE(whole)) return("is not a whole catalogue")
  if (!identical(entry$checksum, catalogue_checksum(entry))) {
    return("holds columns that are not the ones written there (their checksum differs)")
  }
  NULL
}

# The checksum a stored catalogue carries: of everything in it but the
# checksum itself (its columns, n, fetch, seed and cell).
catalogue_checksum <- function(entry) {
  results_checksum(entry[setdiff(names(entry), "checksum")])
}

# Keeps a catalogue in memory, dropping the least recently used beyond the
# store's memory.
remember <- function(store, entry) {
  assign(entry$key, entry, envir = store$cache)
  store$used <- c(setdiff(store$used, entry$key), entry$key)
  sizes <- vapply(store$used, function(k) {
    as.numeric(utils::object.size(store$cache[[k]]$columns))
  }, 1)
  while (length(store$used) > 1 && sum(sizes) > store$memory) {
    rm(list = store$used[1], envir = store$cache)
    store$used <- store$used[-1]
    sizes <- sizes[-1]
  }
}

# Saves a catalogue: in memory and, with a directory, in a file written
# whole or not at all (write_whole()), with the checksum of what it
# holds. A write that fails (a full disk) stops with the reason.
store_put <- function(store, entry) {
  remember(store, entry)
  if (is.null(store$dir)) return(invisible())
  target <- catalogue_file(store$dir, entry$key)
  entry$checksum <- catalogue_checksum(entry)
  problem <- write_whole(entry, target)
  if (!is.null(problem)) {
    stop_input("catalogues: cannot write ", target, " (", problem,
               "): the catalogues written before are kept in ", store$dir)
  }
  invisible()
}

# Trajectories from to n - 1 of a cell's catalogue, fetch at least
# `fetch`: read from the store, extended with the trajectories it lacks, or
# built (at `build_fetch`, at least `fetch`, when the stored one is too
# short). Trajectory k draws from its own stream of (seed, k), so an
# extended catalogue is the one built whole. Returns the columns and what
# was done: "reused", "extended" or "built".
serve_catalogue <- function(store, cell, n, fetch, build_fetch, threads,
                            from = 0) {
  seed <- cell$seed
  entry <- store_get(store, cell$key)
  action <- "reused"
  if (is.null(entry) || entry$fetch < fetch || !identical(entry$seed, seed)) {
    entry <- list(key = cell$key, args = cell$args, seed = seed, n = 0,
                  fetch = max(fetch, build_fetch), columns = NULL)
    action <- "built"
  }
  if (entry$n < n) {
    run <- cell_run(cell, c(entry$args, fetch = entry$fetch), n)
    more <- draw_run(run, entry$n, n - entry$n, threads)
    entry$columns <- if (is.null(entry$columns)) more else
      bind_columns(list(entry$columns, more))
    entry$n <- n
    if (action == "reused") action <- "extended"
    store_put(store, entry)
  }
  list(columns = trajectory_rows(entry$columns, from, n), action = action)
}

# A cell's catalogue as the interval's: vertical velocities times u*,
# times over u*, what lies beyond the fetch dropped.
scale_catalogue <- function(columns, ustar, fetch) {
  keep <- columns$xOut >= -fetch
  out <- lapply(columns, `[`, keep)
  out$TimeOut <- out$TimeOut / ustar
  out$wTDOut <- out$wTDOut * ustar
  with_ran_away(out, ran_away(columns))
}

#' List and clear a catalogue store
#'
#' `catalogue_list()` describes the catalogues of a store: those in memory
#' and, for a store with a directory, those on disk. `catalogue_clear()`
#' removes them all (from memory and from the directory; other files there
#' are left alone).
#'
#' @param store From [catalogue_store()].
#' @return `catalogue_list()`: a data frame, one row per catalogue, of its
#'   key, release height, `L`, `z0`, sigma ratios (the cell's centre, at
#'   u* = 1), integrator, number of trajectories, fetch, touchdowns and
#'   where it is (`"memory"`, `"disk"` or both). `catalogue_clear()`: the
#'   number of catalogues removed, invisibly.
#' @examples
#' store <- catalogue_store()
#' catalogue_list(store)
#' catalogue_clear(store)
#' @export
catalogue_list <- function(store) {
  check_store(store)
  keys <- store$used
  files <- stored_files(store)
  on_disk <- sub("\\.rds$", "", basename(files))
  all <- union(keys, on_disk)
  rows <- lapply(all, function(k) {
    e <- store$cache[[k]]
    if (is.null(e)) e <- tryCatch(readRDS(catalogue_file(store$dir, k)),
                                  error = function(err) NULL)
    if (is.null(e)) return(NULL)
    data.frame(key = k, height = e$args$height, L = e$args$L,
               z0 = e$args$z0, su_ustar = e$args$su_ustar,
               sv_ustar = e$args$sv_ustar, sw_ustar = e$args$sw_ustar,
               integrator = e$args$integrator, n = e$n, fetch = e$fetch,
               touchdowns = length(e$columns$Traj_IDOut),
               where = paste(c("memory", "disk")[c(k %in% keys, k %in% on_disk)],
                             collapse = "+"),
               stringsAsFactors = FALSE)
  })
  out <- do.call(rbind, rows)
  if (is.null(out)) {
    out <- data.frame(key = character(), height = numeric(), L = numeric(),
                      z0 = numeric(), su_ustar = numeric(),
                      sv_ustar = numeric(), sw_ustar = numeric(),
                      integrator = character(), n = numeric(),
                      fetch = numeric(), touchdowns = integer(),
                      where = character(), stringsAsFactors = FALSE)
  }
  out
}

#' @rdname catalogue_list
#' @export
catalogue_clear <- function(store) {
  check_store(store)
  files <- stored_files(store)
  removed <- length(union(store$used, sub("\\.rds$", "", basename(files))))
  rm(list = ls(store$cache, all.names = TRUE), envir = store$cache)
  store$used <- character()
  unlink(files)
  invisible(removed)
}

stored_files <- function(store) {
  if (is.null(store$dir)) return(character())
  list.files(store$dir, pattern = "^catalogue_.*\\.rds$", full.names = TRUE)
}

check_store <- function(store) {
  if (!inherits(store, "quorvane_store")) {
    stop_input("store must come from catalogue_store(), not ",
               show_value(store))
  }
  invisible(store)
}

# The store's settings without what it holds: what a worker needs to use
# the same directory (its own memory starts empty).
store_settings <- function(store) {
  list(dir = store$dir, tolerance = store$tolerance, memory = store$memory)
}

store_from_settings <- function(s) {
  catalogue_store(s$dir, s$tolerance, s$memory / 2^20)
}

# The fetch a catalogue is built with: the run's, rounded up to a whole
# number of 25 m steps, so that runs of nearby fetch share it (a longer
# fetch serves a shorter one).
catalogue_fetch <- function(fetch) ceiling(fetch / 25) * 25

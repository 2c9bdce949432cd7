# A campaign's dispersion results kept interval by interval, so that a
# rerun of the same call continues where it stopped.

# Where each interval's dispersion rows (C/Q of every sensor and source,
# their standard errors and counts; not what the concentrations make of
# them) are kept as it completes: one file per interval, named by the
# interval (its start, or its row) and a checksum of its key, everything
# its rows depend on (the layout, the package's version, the sensors, the
# sources, the campaign's settings and, for an interval's rows, the columns
# of dispersion_columns kept; and the whole record of each of the
# interval's runs but its row in this call's table and a season
# footprint's grid, so a new field of the record is in the key with no
# code here). A file holds its key
# beside its rows and their checksum, and is used only when the key is the
# one asked for and the rows are the ones written; a file that cannot be
# read, holds another key or rows that are not its own is named in a
# warning and its interval run again. Files are written under a temporary
# name in the directory and renamed, so a file is whole or absent; a write
# that fails stops the campaign naming the file. Without a directory,
# nothing is kept.
#
# kind "sensitivities" keeps each interval's sensitivities (a list per
# run, from run_sensitivities()) the same way, in files of their own,
# with `extra` (what else they depend on: the interval's stated errors,
# the trajectories of a sensitivity) in their key: a rerun with new
# concentrations, or a resumed season, does not make them again. kind
# "pieces" keeps the pieces of an interval not yet joined
# (interval_keeper()), with the piece in `extra`.
results_store <- function(dir, sensors, sources, settings, kind = "interval") {
  if (is.null(dir)) {
    return(list(get = function(i, runs, extra = NULL) NULL,
                put = function(i, runs, rows, extra = NULL) NULL,
                file = function(i, runs, extra = NULL) NA_character_))
  }
  if (!is.character(dir) || length(dir) != 1 || is.na(dir)) {
    stop_input("results must be the path of a directory, not ", show_value(dir))
  }
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  if (!dir.exists(dir)) stop_input("results: cannot create the directory ", dir)
  # The workers write here too, from their own working directories.
  dir <- normalizePath(dir)
  check_writable(dir, "results")
  kept <- dispersion_columns$name[dispersion_columns$kept]
  shared <- list(format = results_format, version = package_version_text(),
                 sensors = sensors, sources = sources, settings = settings)
  # An interval's rows are kept in the columns of dispersion_columns: a
  # directory written with other columns holds other keys, and is not read.
  if (kind == "interval") shared$columns <- kept
  key_of <- function(runs, extra) {
    key <- list(shared, runs = lapply(runs, function(run) {
      # The row of the interval in this call's table is not part of what
      # its rows depend on, nor is the grid of a season footprint.
      unclass(run)[setdiff(names(run), c("interval", "footprint"))]
    }))
    if (kind == "interval") key else c(key, list(kind = kind, extra = extra))
  }
  file_of <- function(key, runs) {
    file.path(dir, paste0(kind, "-", interval_file_label(runs[[1]]$identity),
                          "-", results_checksum(key), ".rds"))
  }
  list(
    # The file that holds, or will hold, the rows of interval i.
    file = function(i, runs, extra = NULL) file_of(key_of(runs, extra), runs),
    # The stored rows of interval i (its runs' records), or NULL.
    get = function(i, runs, extra = NULL) {
      key <- key_of(runs, extra)
      f <- file_of(key, runs)
      if (!file.exists(f)) return(NULL)
      held <- tryCatch(readRDS(f), error = function(e) e)
      problem <- if (inherits(held, "error")) {
        paste("cannot be read:", conditionMessage(held))
      } else if (!is.list(held) || !identical(held$key, key) ||
                 !(if (kind == "interval") is.data.frame(held$rows) else is.list(held$rows))) {
        "holds the results of another interval or other settings"
      } else if (!identical(held$checksum, results_checksum(held$rows))) {
        "holds rows that are not the ones written there (their checksum differs)"
      }
      if (!is.null(problem)) {
        warning("results: ", f, " ", problem, "; interval ", i,
                if (kind == "interval") " is run again" else paste0("'s ", kind, " are made again"),
                call. = FALSE)
        return(NULL)
      }
      rows <- held$rows
      if (kind == "interval") rows$interval <- rep(i, nrow(rows))
      rows
    },
    put = function(i, runs, rows, extra = NULL) {
      key <- key_of(runs, extra)
      target <- file_of(key, runs)
      if (kind == "interval") rows <- rows[kept]
      problem <- write_whole(list(key = key, rows = rows,
                                  checksum = results_checksum(rows)), target)
      if (!is.null(problem)) {
        stop_input("results: cannot write ", target, " (", problem,
                   "): the intervals finished before are saved in ", dir)
      }
    })
}

# The part of a results file's name that is its interval's alone: the
# interval of a run's identity (its start, else its row) in letters,
# digits and dashes.
interval_file_label <- function(identity) {
  when <- sub(" / [^/]*$", "", identity)
  gsub("[^A-Za-z0-9]+", "-", when)
}

# The layout of a results file; a new layout never reads an old file (the
# key of an interval's file also names its columns, dispersion_columns).
results_format <- 5L

# The SHA-256 of an R object (digest's, of its serialisation without the
# header that names R's version), as 64 hex digits, made in memory: the
# names of a results directory's files and the checksums of their rows.
results_checksum <- function(x) digest::digest(x, algo = "sha256")


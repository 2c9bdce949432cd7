# A campaign's results kept interval by interval, so that a rerun of the
# same call continues where it stopped.

# Where each interval's rows are kept as it completes: one file per
# interval, named by a checksum of everything its rows depend on (its own
# inputs and identity, the sensors, sources, n, the chunk size of the exact
# engine, the engine, the seed, the model settings), written under a
# temporary name and renamed, so a file is whole or absent. Without a
# directory, nothing is kept.
results_store <- function(dir, intervals, sensors, sources, n, chunk_size,
                          engine, seed, model) {
  if (is.null(dir)) {
    return(list(has = function(i) rep(FALSE, length(i)),
                get = function(i) NULL, put = function(i, rows) NULL))
  }
  if (!is.character(dir) || length(dir) != 1 || is.na(dir)) {
    stop_input("results must be the path of a directory, not ", show_value(dir))
  }
  dir.create(dir, showWarnings = FALSE, recursive = TRUE)
  if (!dir.exists(dir)) stop_input("results: cannot create the directory ", dir)
  shared <- list(format = 1L, sensors = sensors, sources = sources, n = n,
                 chunk_size = chunk_size, engine = engine, seed = seed,
                 model = model)
  file_of <- function(i) {
    key <- list(shared, interval = as.list(intervals[i, , drop = FALSE]),
                identity = run_identity(intervals, i, 0))
    tmp <- tempfile()
    on.exit(unlink(tmp))
    saveRDS(key, tmp, compress = FALSE)
    file.path(dir, paste0("interval-", unname(tools::md5sum(tmp)), ".rds"))
  }
  list(
    has = function(i) vapply(i, function(k) file.exists(file_of(k)), TRUE),
    get = function(i) {
      rows <- readRDS(file_of(i))
      rows$interval <- i
      rows
    },
    put = function(i, rows) {
      target <- file_of(i)
      tmp <- tempfile(tmpdir = dir, fileext = ".partial")
      saveRDS(rows, tmp)
      if (!file.rename(tmp, target)) {
        unlink(tmp)
        stop_input("results: cannot write ", target)
      }
    })
}

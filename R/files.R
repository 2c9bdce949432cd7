# Files a campaign keeps (results, catalogues): written whole or not at all.

# Writes object to target as R's serialisation (readRDS() reads it): under
# a temporary name in target's directory, its size checked against what
# was to be written, then renamed, so that a reader never sees part of it
# and a write that fails (a full disk: the file system may report it only
# when the file is closed, and saveRDS() then returns as if it had
# written) is never taken for a file. Returns NULL, or why it could not be
# written (no temporary file is left).
write_whole <- function(object, target, pattern = "partial-") {
  tmp <- tempfile(pattern = pattern, tmpdir = dirname(target), fileext = ".tmp")
  bytes <- serialize(object, NULL)
  problem <- tryCatch({
    con <- file(tmp, "wb")
    tryCatch(writeBin(bytes, con), finally = close(con))
    NULL
  }, error = function(e) conditionMessage(e),
  warning = function(w) conditionMessage(w))
  if (is.null(problem) && !identical(file.size(tmp), as.numeric(length(bytes)))) {
    problem <- paste0("only ", format(file.size(tmp)), " of ", length(bytes),
                      " bytes were written: is the disk full?")
  }
  if (is.null(problem) && !file.rename(tmp, target)) {
    problem <- "it cannot be renamed into place"
  }
  if (!is.null(problem)) unlink(tmp)
  problem
}

# Writes the bundled field trial as the files the app reads
# (inst/extdata): its site (one vertex a row: kind, name, x, y, height)
# and its intervals (campaign()'s columns, start in UTC), every number
# in the fewest digits that read back as the data set's value. Run from the repository root with the package
# installed:
#   Rscript data-raw/field_trial_files.R
library(Quorvane)

trial <- field_trial
site <- rbind(
  data.frame(kind = "source", name = "source", x = trial$source$x, y = trial$source$y,
             height = NA),
  do.call(rbind, lapply(trial$sensors, function(s) {
    data.frame(kind = "sensor", name = s$name, x = s$x, y = s$y, height = s$height)
  })))
utils::write.csv(site, file.path("inst", "extdata", "field_trial_site.csv"),
                 row.names = FALSE, na = "", quote = FALSE)
iv <- trial$intervals
out <- data.frame(start = format(iv$start, "%Y-%m-%d %H:%M:%S", tz = "UTC"))
shortest <- function(x) {
  vapply(x, function(v) {
    for (d in 1:17) if (as.numeric(s <- format(v, digits = d, scientific = FALSE)) == v) return(trimws(s))
    stop("no decimal reads back as ", v)
  }, "")
}
for (col in setdiff(names(iv), "start")) out[[col]] <- shortest(iv[[col]])
utils::write.csv(out, file.path("inst", "extdata", "field_trial_intervals.csv"),
                 row.names = FALSE, quote = FALSE)

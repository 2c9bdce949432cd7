# A season of intervals through campaign(): wall time and peak memory for
# the first k intervals of ../shared/campaign/season.csv at the site of its
# README, with the threaded engine; memory should not grow with k.
#   Rscript bench/season.R [season.csv] [n per run] [k ...]
suppressPackageStartupMessages(library(Quorvane))
args <- commandArgs(TRUE)
path <- if (length(args) >= 1) args[1] else "../shared/campaign/season.csv"
n <- if (length(args) >= 2) as.numeric(args[2]) else 2000
ks <- if (length(args) >= 3) as.numeric(args[-(1:2)]) else c(100, 1000)

season <- utils::read.csv(path)
season$start <- as.POSIXct(season$start, tz = "UTC")
lagoon <- data.frame(x = c(0, 60, 60, 0), y = c(0, 0, 40, 40))
sensors <- list(sensor_line(c(110, 110), c(-20, 60), 1.5, name = "east"),
                sensor_point(-30, 20, 2, name = "west"))
status <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}
load_average <- function() as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])
cat(sprintf("Season campaign, threaded engine, n = %g per run, %d cores\n", n,
            parallelly::availableCores()))
for (k in ks) {
  invisible(gc())
  before <- status("VmRSS")
  writeLines("5", "/proc/self/clear_refs")
  t <- system.time(res <- campaign(season[seq_len(k), ], sensors, lagoon,
                                   n = n, engine = "threads", seed = 1))[["elapsed"]]
  peak <- status("VmHWM")
  cat(sprintf("%5d intervals: %6.1f s, peak memory above start %.0f MB, %d rows, %d skipped; load %.2f\n",
              k, t, (peak - before) / 1e6, nrow(res), sum(!is.na(res$skipped)),
              load_average()))
}

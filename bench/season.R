# A season of intervals through campaign(): wall time and peak memory for
# the first k intervals of ../shared/campaign/season.csv at the site of its
# README, with the threaded engine; memory should not grow with k.
#   Rscript bench/season.R [season.csv] [n per run] [k ...]
suppressPackageStartupMessages(library(Quorvane))
source(file.path("bench", "common.R"))
args <- commandArgs(TRUE)
path <- if (length(args) >= 1) args[1] else "../shared/campaign/season.csv"
n <- if (length(args) >= 2) as.numeric(args[2]) else 2000
ks <- if (length(args) >= 3) as.numeric(args[-(1:2)]) else c(100, 1000)

site <- season_site(path)
season <- site$season
lagoon <- site$lagoon
sensors <- site$sensors
cat(sprintf("Season campaign, threaded engine, n = %g per run, %d cores\n", n,
            parallelly::availableCores()))
for (k in ks) {
  invisible(gc())
  before <- process_memory("VmRSS")
  writeLines("5", "/proc/self/clear_refs")
  t <- system.time(res <- campaign(season[seq_len(k), ], sensors, lagoon,
                                   n = n, engine = "threads", seed = 1))[["elapsed"]]
  peak <- process_memory("VmHWM")
  cat(sprintf("%5d intervals: %6.1f s, peak memory above start %.0f MB, %d rows, %d skipped; load %.2f\n",
              k, t, (peak - before) / 1e6, nrow(res), sum(!is.na(res$skipped)),
              load_average()))
}

# What the benchmarks share; sourced from the repository root
# (source("bench/common.R")), as the benchmarks are run.

# The machine's one-minute load average, printed beside the figures: the
# machine is shared.
load_average <- function() {
  as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])
}

# The threads a benchmark runs on: QUORVANE_BENCH_THREADS, 8 where unset.
# Set for both the package's workers (options(Quorvane.threads), which a
# campaign reads) and for parallelly and mclapply (mc.cores, which
# touchdowns() reads): a campaign counts the machine's cores otherwise.
bench_threads <- function() {
  threads <- as.numeric(Sys.getenv("QUORVANE_BENCH_THREADS", "8"))
  options(mc.cores = threads, Quorvane.threads = threads)
  threads
}

# This process's memory from /proc/self/status, bytes: "VmRSS" now,
# "VmHWM" its peak.
process_memory <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

# The season of field conditions (../shared/campaign/season.csv, its
# starts as times) and the site of its README: a 60 m by 40 m lagoon, a
# line sensor east of it and a point sensor west of it.
season_site <- function(path = "../shared/campaign/season.csv") {
  season <- utils::read.csv(path)
  season$start <- as.POSIXct(season$start, tz = "UTC")
  list(season = season,
       lagoon = data.frame(x = c(0, 60, 60, 0), y = c(0, 0, 40, 40)),
       sensors = list(east = sensor_line(c(110, 110), c(-20, 60), 1.5, name = "east"),
                      west = sensor_point(-30, 20, 2, name = "west")))
}

# The honest season's intervals: its first `rows` with concentrations of
# a rate of 1e-4 g/m2/s through C/Q the runs do not know (a sensor's C/Q
# is roughly its share of the plume: here 0.3 s/m downwind) and an
# analyser's noise of 2e-7 g/m3 (drawn from seed 1), which the error
# budget needs; background 1e-3 g/m3.
honest_season <- function(site, rows = nrow(site$season)) {
  season <- site$season[seq_len(rows), ]
  set.seed(1)
  for (s in names(site$sensors)) {
    season[[paste0("C_", s)]] <- 1e-3 + 3e-5 + stats::rnorm(nrow(season), sd = 2e-7)
    season[[paste0("C_", s, "_se")]] <- 2e-7
  }
  season$C_background <- 1e-3
  season
}

# The rows of intervals that the default screening keeps.
unscreened <- function(intervals) {
  which(is.na(Quorvane:::screened_out(intervals, screening_limits())))
}

# What the benchmarks share; sourced from the repository root
# (source("bench/common.R")), as the benchmarks are run.

# The machine's one-minute load average, printed beside the figures: the
# machine is shared.
load_average <- function() {
  as.numeric(strsplit(readLines("/proc/loadavg"), " ")[[1]][1])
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

# The rows of intervals that the default screening keeps.
unscreened <- function(intervals) {
  which(is.na(Quorvane:::screened_out(intervals, screening_limits())))
}

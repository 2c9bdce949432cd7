# Field files at the scale users hold them: a decade of half-hours in a
# flux network's table and in an eddy-covariance program's full output,
# and a season of a 1 Hz analyser's log averaged onto its intervals; each
# timed beside R's own read.csv() of the same file, in one run.
#   R_LIBS=_build/lib Rscript bench/read_field_tables.R
library(Quorvane)
source("bench/common.R")

n <- as.integer(Sys.getenv("QUORVANE_BENCH_ROWS", "400000"))
set.seed(1)
start <- as.POSIXct("2010-01-01", tz = "UTC") + (seq_len(n) - 1) * 1800
ustar <- round(stats::runif(n, 0.1, 0.6), 3)
L <- round(sample(c(-1, 1), n, TRUE) * stats::runif(n, 5, 500), 1)
ws <- round(ustar / 0.4 * log(3 / 0.05), 2)
net <- data.frame(TIMESTAMP_START = format(start, "%Y%m%d%H%M"),
                  TIMESTAMP_END = format(start + 1800, "%Y%m%d%H%M"),
                  USTAR = ustar, MO_LENGTH = L, WD = round(stats::runif(n, 0, 360)),
                  WS = ws, U_SIGMA = round(2.4 * ustar, 3), V_SIGMA = round(2 * ustar, 3),
                  W_SIGMA = round(1.25 * ustar, 3), TA = round(stats::runif(n, -5, 30), 1),
                  PA = 98.2)
net$USTAR[sample(n, n %/% 100)] <- -9999
net_file <- tempfile(fileext = ".csv")
writeLines(c("# Site: XX-Ben", "# Version: 1-1"), net_file)
suppressWarnings(utils::write.table(net, net_file, sep = ",", row.names = FALSE,
                                    quote = FALSE, append = TRUE))
end <- start + 1800
ec <- data.frame(filename = "x.ghg", date = format(end, "%Y-%m-%d"),
                 time = format(end, "%H:%M"), `u*` = net$USTAR, L = L,
                 wind_speed = ws, wind_dir = net$WD, u_var = (2.4 * ustar)^2,
                 v_var = (2 * ustar)^2, w_var = (1.25 * ustar)^2,
                 air_temperature = net$TA + 273.15, air_pressure = 98200,
                 check.names = FALSE)
ec_file <- tempfile(fileext = ".csv")
writeLines(c(paste(c("file_info", rep("", ncol(ec) - 1)), collapse = ","),
             paste(names(ec), collapse = ","),
             "[#],[yyyy-mm-dd],[HH:MM],[m+1s-1],[m],[m+1s-1],[deg_from_north],[m+2s-2],[m+2s-2],[m+2s-2],[K],[Pa]"),
           ec_file)
suppressWarnings(utils::write.table(ec, ec_file, sep = ",", row.names = FALSE,
                                    col.names = FALSE, quote = FALSE, append = TRUE))

timed <- function(label, expr) {
  t <- system.time(force(expr))[["elapsed"]]
  cat(sprintf("%-46s %7.2f s  (load %s)\n", label, t, load_average()))
  invisible(t)
}
cat(sprintf("%d rows\n", n))
timed("read.csv() of the network's table", utils::read.csv(net_file, comment.char = "#"))
timed("read_flux_network()", iv <- read_flux_network(net_file, tz = "UTC", height = 3))
timed("read.csv() of the program's output", utils::read.csv(ec_file, skip = 3, header = FALSE))
timed("read_eddy_covariance()", read_eddy_covariance(ec_file, tz = "UTC", height = 3))
stopifnot(sum(is.na(iv$ustar)) == n %/% 100)

# A 1 Hz log over a season of 15-minute intervals (8640 of them).
season <- data.frame(start = as.POSIXct("2026-05-01", tz = "UTC") + 900 * (0:8639))
season$end <- season$start + 900
log <- data.frame(time = season$start[1] + seq(0, 8640 * 900 - 1, by = 1))
log$value <- 1.9 + 0.01 * sin(seq_len(nrow(log)) / 50)
timed(sprintf("average_concentrations(), %d readings", nrow(log)),
      out <- average_concentrations(log, season, name = "crds"))
stopifnot(all(abs(out$coverage_crds - 1) < 1e-12))

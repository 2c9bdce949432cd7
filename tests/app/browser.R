# The app as a user drives it, in headless Chromium (through its DevTools
# protocol, chromote): the bundled field trial's site and intervals
# uploaded, a damaged field file that shows its reader's message, a run
# stopped (the process gone within a second) and started again (resumed
# from the results directory), the results, and the table downloaded
# through the page's link, equal to campaign()'s file on the same inputs;
# screenshots of every step at a desktop's and a phone's width, each
# checked as the site's are (not empty, every picture drawn).
#   Rscript tests/app/browser.R [output folder] [folder for the article's copies]
suppressPackageStartupMessages(library(Quorvane))
args <- commandArgs(TRUE)
out <- if (length(args) >= 1) args[1] else file.path("_build", "app")
figures <- if (length(args) >= 2) args[2] else NULL
dir.create(out, recursive = TRUE, showWarnings = FALSE)
out <- normalizePath(out)
browser <- Sys.which(c("chromium", "chromium-browser", "google-chrome"))
browser <- browser[nzchar(browser)][1]
if (is.na(browser)) stop("no Chromium found (Debian's package chromium)", call. = FALSE)
Sys.setenv(CHROMOTE_CHROME = browser)
options(chromote.timeout = 60)
chromote::set_chrome_args(c(chromote::default_chrome_args(), "--no-sandbox",
                            "--hide-scrollbars"))
threads <- 2
results <- file.path(out, "results")
unlink(results, recursive = TRUE)
problems <- character()
check <- function(ok, what) {
  cat(sprintf("%-4s %s\n", if (isTRUE(ok)) "ok" else "FAIL", what))
  if (!isTRUE(ok)) problems <<- c(problems, what)
}

# The app in an R process of its own, on a free port.
port <- httpuv::randomPort()
app <- callr::r_bg(function(port, results, threads) {
  Quorvane::quorvane_app(results = results, threads = threads, port = port,
                         launch.browser = FALSE)
}, list(port, results, threads), stdout = file.path(out, "app.log"), stderr = "2>&1",
libpath = .libPaths(), supervise = TRUE)
on.exit(app$kill_tree(), add = TRUE)
url <- sprintf("http://127.0.0.1:%d", port)
for (i in 1:200) {
  up <- tryCatch({ suppressWarnings(readLines(url, warn = FALSE)); TRUE }, error = function(e) FALSE)
  if (up || !app$is_alive()) break
  Sys.sleep(0.1)
}
if (!up) stop("the app did not start:\n", paste(readLines(file.path(out, "app.log")), collapse = "\n"))
page <- paste(readLines(url, warn = FALSE), collapse = "\n")
check(!grepl("(src|href)=\"(https?:)?//", page), "the page loads nothing from the web")

b <- chromote::ChromoteSession$new(width = 1280, height = 900)
js <- function(code, await = FALSE) {
  r <- b$Runtime$evaluate(code, returnByValue = TRUE, awaitPromise = await)
  if (!is.null(r$exceptionDetails)) stop("in the page: ", r$exceptionDetails$text, ": ", code)
  r$result$value
}
# A wait that is a check: FALSE where it times out.
waited <- function(code, what, timeout = 60) {
  tryCatch(wait_for(code, what, timeout), error = function(e) FALSE)
}
wait_for <- function(code, what, timeout = 60) {
  t0 <- Sys.time()
  while (as.numeric(difftime(Sys.time(), t0, units = "secs")) < timeout) {
    if (isTRUE(tryCatch(js(code), error = function(e) FALSE))) return(invisible(TRUE))
    Sys.sleep(0.1)
  }
  stop("waited ", timeout, " s for ", what, call. = FALSE)
}
text_of <- function(id) js(sprintf("document.getElementById('%s').innerText", id))
has_text <- function(id, pattern) {
  sprintf("document.getElementById('%s').innerText.indexOf(%s) >= 0", id,
          jsonlite::toJSON(pattern, auto_unbox = TRUE))
}
# A statement run in the page, its value not brought back.
run_js <- function(code) invisible(js(paste0(code, "; null")))
click <- function(id) run_js(sprintf("document.getElementById('%s').click()", id))
set_value <- function(id, value) {
  run_js(sprintf("$('#%s').val(%s).trigger('change')", id, jsonlite::toJSON(value, auto_unbox = TRUE)))
}
step <- function(name) run_js(sprintf("$('a[data-value=\"%s\"]').tab('show')", name))
upload <- function(id, files) {
  doc <- b$DOM$getDocument()
  node <- b$DOM$querySelector(doc$root$nodeId, paste0("#", id))
  invisible(b$DOM$setFileInputFiles(files = as.list(normalizePath(files)), nodeId = node$nodeId))
  wait_for(sprintf("$('#%s_progress .progress-bar').text().indexOf('complete') >= 0", id),
           paste("the upload of", paste(basename(files), collapse = ", ")))
}
# A plot's picture drawn (its img there, with its width).
plot_drawn <- function(id) {
  sprintf("(function(){var i=document.querySelector('#%s img');return !!i && i.complete && i.naturalWidth>100;})()", id)
}

loaded <- b$Page$loadEventFired(wait_ = FALSE)
invisible(loaded)
invisible(b$Page$navigate(url, wait_ = FALSE))
invisible(b$wait_for(loaded))
wait_for("window.Shiny && Shiny.shinyapp && Shiny.shinyapp.isConnected()", "Shiny's connection")

# Site: the field trial's site file, drawn.
upload("site_file", system.file("extdata", "field_trial_site.csv", package = "Quorvane"))
wait_for(has_text("site_notes", "1 source(s), 2 sensor(s)"), "the site's notes")
wait_for(plot_drawn("site_map"), "the site map")
check(TRUE, "Site: the field trial's site read and drawn")

# Data: a damaged eddy-covariance file shows what its reader says.
damaged <- file.path(out, "damaged_eddy_covariance.csv")
ec <- readLines(system.file("extdata", "eddy_covariance.csv", package = "Quorvane"))
writeLines(c(ec[1:3], substr(ec[4], 1, 40)), damaged)
expected <- tryCatch({ read_eddy_covariance(damaged, tz = "Etc/GMT-1", height = 2); "" },
                     error = function(e) conditionMessage(e))
check(nzchar(expected), "the damaged file is refused by its reader")
step("Data")
upload("data_files", damaged)
wait_for("document.getElementById('kind_1') !== null", "the file's settings")
check(identical(js("$('#kind_1').val()"), "eddy covariance"), "Data: the damaged file's kind guessed")
click("data_read")
wait_for(has_text("data_notes", "not read"), "the damaged file's notes")
first_line <- gsub(damaged, basename(damaged), strsplit(expected, "\n")[[1]][1], fixed = TRUE)
check(grepl(first_line, text_of("data_notes"), fixed = TRUE),
      "Data: the damaged file shows its reader's message")
# A zone with daylight saving is refused, as the readers refuse it.
trial <- system.file("extdata", "field_trial_intervals.csv", package = "Quorvane")
upload("data_files", trial)
wait_for("$('#kind_1').val() === 'interval table'", "the interval table's kind")
set_value("tz_1", "Europe/Berlin")
click("data_read")
wait_for(has_text("data_notes", "daylight saving"), "the refusal of a zone with saving")
check(TRUE, "Data: a zone with daylight saving refused")
set_value("tz_1", "UTC")
click("data_read")
wait_for(has_text("data_notes", "4 rows"), "the field trial's intervals")
wait_for("document.querySelectorAll('#data_table tbody tr').length == 4", "the interval table")
check(TRUE, "Data: the field trial's intervals read")

# Nothing to download before a run: the links are off.
downloads_off <- function() {
  tryCatch(js(paste0("document.getElementById('downloads').classList.contains('qv-off') && ",
            "getComputedStyle(document.getElementById('download_table')).pointerEvents === 'none'")),
           error = function(e) FALSE)
}
check(isTRUE(downloads_off()), "Results: the downloads are off before a run")

# Run: stopped after an interval, then resumed. The results directory
# holds an interval of other settings too (as the default one, shared by
# a session's runs, does): it is no interval of this run.
step("Run")
dir.create(results, showWarnings = FALSE)
other <- file.path(results, paste0("interval-2026-06-03-10-00-00-", strrep("0", 64), ".rds"))
saveRDS(list(key = "other settings"), other)
settings <- list(n = 20000, mc_share = 0.001)
for (s in names(settings)) set_value(s, settings[[s]])
Sys.sleep(0.5)
click("run")
wait_for(has_text("run_notes", "Running (process"), "the run's start")
pid <- as.integer(sub(".*process ([0-9]+).*", "\\1", text_of("run_notes")))
check(!grepl("already in", text_of("run_notes")), "Run: a new run claims no interval already done")
click("run")
check(waited(has_text("run_notes", "A run is already going"), "the second Run's answer", 5),
      "Run: Run pressed during a run says a run is already going")
wait_for(sprintf("/^[1-3] of 4 intervals/.test(%s)", "document.getElementById('progress_text').innerText"),
         "an interval done", timeout = 120)
progress <- text_of("progress_text")
check(grepl("left", progress), sprintf("Run: progress with the time left (%s)", progress))
alive <- function(pid) isTRUE(tools::pskill(pid, 0L))
check(alive(pid), "Run: the run's process is alive before Stop")
t0 <- Sys.time()
click("stop")
while (alive(pid) && difftime(Sys.time(), t0, units = "secs") < 5) Sys.sleep(0.01)
stopped_in <- as.numeric(difftime(Sys.time(), t0, units = "secs"))
check(!alive(pid) && stopped_in < 1, sprintf("Run: Stop ended the run's process in %.2f s", stopped_in))
wait_for(has_text("run_notes", "Stopped"), "the stopped run's notes")
kept <- length(setdiff(list.files(results, "^interval-", full.names = TRUE), other))
check(kept >= 1 && kept < 4, sprintf("Run: %d of 4 intervals kept in the results directory", kept))
check(grepl(sprintf("%d interval(s) finished by this run", kept), text_of("run_notes"), fixed = TRUE),
      "Run: Stop counts the intervals the run finished, not the directory's other files")
click("run")
wait_for(has_text("run_notes", "Done"), "the resumed run's end", timeout = 300)
check(grepl(sprintf("%d run in this call, %d read back", 4 - kept, kept), text_of("run_notes")),
      sprintf("Run: the run started again read back the %d intervals the stopped one finished", kept))

# Results: the pictures, the season and the downloads.
step("Results")
wait_for(plot_drawn("rates"), "the rates' picture")
wait_for(plot_drawn("footprint_map"), "the season footprint")
wait_for(has_text("season_text", "kg/day"), "the season's total")
check(TRUE, "Results: rates, footprint and the season's total shown")
check(grepl(sprintf("covers only the %d interval(s) run in this call, not the %d read back",
                    4 - kept, kept), text_of("footprint_note"), fixed = TRUE),
      "Results: the footprint says it covers only the intervals run in this call")
check(waited("!document.getElementById('downloads').classList.contains('qv-off')", "the downloads on"),
      "Results: the downloads are on with a result")
fetch <- function(id) {
  js(sprintf("fetch(document.getElementById('%s').href).then(r => r.text())", id), await = TRUE)
}
table <- fetch("download_table")
report <- fetch("download_report")
cat(table, file = file.path(out, "campaign.csv"))
cat(report, file = file.path(out, "report.html"))
check(grepl("covers only the", report, fixed = TRUE),
      "Results: the report says what the season footprint covers")
check(grepl("concentration unit=g/m3", table, fixed = TRUE),
      "Results: the downloaded table carries its concentrations' unit")
check(grepl("<img", report) && grepl("data:image/png;base64", report) &&
        grepl("mc_share", report), "Results: the report holds its pictures and the settings")

# The same inputs through campaign() itself.
iv <- utils::read.csv(trial, stringsAsFactors = FALSE)
iv$start <- as.POSIXct(iv$start, tz = "UTC")
# ug/m3, as the app is told, given to campaign() as mass densities
for (col in grep("^C_", names(iv), value = TRUE)) iv[[col]] <- mass_density(iv[[col]], "ug/m3")
site <- utils::read.csv(system.file("extdata", "field_trial_site.csv", package = "Quorvane"))
src <- site[site$kind == "source", ]
sources <- as_sources(list(source = data.frame(x = src$x, y = src$y)))
sensors <- list(point = sensor_point(60, 10, 2, name = "point"),
                line = sensor_line(c(50, 50), c(-30, 50), 1.5, name = "line"))
options(Quorvane.threads = threads)
# The app's settings but n and mc_share left at campaign()'s defaults.
reference <- campaign(iv, sensors, sources, n = settings$n, mc_share = settings$mc_share,
                      footprint = TRUE)
ref_file <- file.path(out, "campaign-reference.csv")
write_campaign(reference, ref_file, unit = "ug/m2/s")
# The files' first line is the time each was made.
check(identical(readLines(ref_file)[-1], strsplit(table, "\n")[[1]][-1]),
      "Results: the downloaded table is campaign()'s file on the same inputs")

# Screenshots of every step at both widths, checked as the site's.
source("tools/ink.R")
pictures <- list(Site = "site_map", Data = character(), Run = character(),
                 Results = c("rates", "footprint_map"))
widths <- list(desktop = c(1280, 900), phone = c(390, 844))
shots <- file.path(out, "screenshots")
dir.create(shots, showWarnings = FALSE)
for (w in names(widths)) {
  b$Emulation$setDeviceMetricsOverride(width = widths[[w]][1], height = widths[[w]][2],
                                       deviceScaleFactor = 1, mobile = w == "phone")
  for (s in names(pictures)) {
    step(s)
    Sys.sleep(0.3)
    for (p in pictures[[s]]) wait_for(plot_drawn(p), paste("the picture", p, "at", w, "width"))
    Sys.sleep(0.5)
    shot <- file.path(shots, sprintf("app-%s-%s.png", tolower(s), w))
    b$screenshot(shot, selector = "html", show = FALSE)
    share <- ink(shot)
    check(share >= 0.02, sprintf("screenshot %s at %s width: %.1f %% drawn", s, w, 100 * share))
    words <- nchar(gsub("\\s+", " ", js("document.querySelector('.tab-pane.active').innerText")))
    check(words >= 100, sprintf("the %s step at %s width shows its text (%d characters)", s, w, words))
    for (p in pictures[[s]]) {
      src <- js(sprintf("document.querySelector('#%s img').src", p))
      f <- tempfile(fileext = ".png")
      writeBin(jsonlite::base64_dec(sub("^data:image/png;base64,", "", src)), f)
      share <- tryCatch(ink(f), error = function(e) 0)
      check(share > 0.004, sprintf("picture %s of the %s step at %s width: %.1f %% drawn",
                                   p, s, w, 100 * share))
    }
  }
}
# The same run once more: every interval read back, none run, and so no
# footprint, said instead of an empty map.
step("Run")
before <- text_of("run_notes")
click("run")
wait_for(sprintf("(function(t){return /Done|failed/.test(t) && t !== %s;})(%s)",
                 jsonlite::toJSON(before, auto_unbox = TRUE),
                 "document.getElementById('run_notes').innerText"), "the run read back", timeout = 120)
check(grepl("0 run in this call, 4 read back", text_of("run_notes"), fixed = TRUE),
      "Run: a run of intervals all done reads back all four")
step("Results")
check(waited(has_text("footprint_map", "No season footprint to draw"), "the footprint's message", 20) &&
        js("document.querySelector('#footprint_map img') === null") &&
        grepl("there is no footprint to draw", text_of("footprint_note")),
      "Results: a footprint of no interval is said, not drawn")
# A run that fails leaves nothing to download.
step("Run")
set_value("results", file.path(out, "campaign.csv", "results"))
click("run")
wait_for(has_text("run_notes", "The run failed"), "the failed run", timeout = 120)
check(isTRUE(downloads_off()), "Results: the downloads are off after a failed run")
if (!is.null(figures)) {
  dir.create(figures, recursive = TRUE, showWarnings = FALSE)
  invisible(file.copy(list.files(shots, full.names = TRUE), figures, overwrite = TRUE))
}
invisible(b$close())
if (length(problems)) {
  stop("the app in a browser:\n", paste0("- ", problems, collapse = "\n"), call. = FALSE)
}
cat("the app's whole path in a browser: every check passed; screenshots in", shots, "\n")

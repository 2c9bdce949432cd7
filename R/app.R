# The local web app: a season from the site and the field files to its
# totals in four steps (site, data, run, results), each calling the
# package's functions and showing what they say. The campaign
# runs in an R process of its own (callr), writing each interval into a
# results directory as it completes: the browser's session stays free,
# progress is the count of the files it writes, Stop ends the process, and the
# same run started again reads back what is there.

#' A season in the browser
#'
#' Opens a local web app that goes from a site and the field files to the
#' season's emission, in four steps, without writing R:
#'
#' * **Site**: sources and sensors from a CSV file, or typed in (one
#'   vertex a row: `kind` (`source` or `sensor`), `name`, `x` and `y` in m
#'   or `lon` and `lat` in degrees, and `height` (m) for a sensor: one
#'   row for a point sensor, two, the path's ends, for a line sensor),
#'   drawn by [plot_site()] with its scale and north and, once the met
#'   data is read, the wind rose and each sensor's sectors; the site is
#'   saved and loaded as that file.
#' * **Data**: the flux network's ([read_flux_network()]) and the
#'   eddy-covariance program's ([read_eddy_covariance()]) tables, the
#'   analysers' logs ([read_laser_log()], [read_ringdown_log()]) or an
#'   interval table of [campaign()]'s columns, several at once, each with
#'   its time zone (zones with daylight saving refused, as the readers
#'   do); the logs averaged onto the intervals
#'   ([average_concentrations()]); every concentration made a mass
#'   density by [mass_density()] (a mixing ratio, ppm, from the gas and
#'   the intervals' `temperature` and `pressure`: without them the run is
#'   refused); the background known, a column or an upwind sensor (the
#'   latter two set the intervals' `C_background` aside). Each file's
#'   messages, absent periods, dropped lines and notes are shown beside it.
#' * **Run**: [campaign()]'s settings with its defaults, a results
#'   directory (a stopped run started again resumes there, and says how
#'   many intervals it read back), a progress bar with the time left, and
#'   Stop, which ends the run at once.
#' * **Results**: the rates with their intervals over time per source
#'   ([plot()][plot.quorvane_campaign]), the season's rate and total with
#'   their random and shared errors ([summary()][summary.quorvane_campaign],
#'   [source_total()]) and the intervals that carry it, the season
#'   footprint ([plot_footprint()]), and downloads: the table as
#'   [write_campaign()] writes it and a short HTML report with the
#'   pictures and the settings.
#'
#' The app needs no network: every picture is drawn by the package, and
#' nothing is fetched but the tiles of a basemap where `tiles` is given. The
#' bundled field trial's site and intervals are in
#' `system.file("extdata", "field_trial_site.csv", package = "Quorvane")`
#' and `"field_trial_intervals.csv"` (or one button loads both).
#'
#' @param results The results directory the Run step starts with (each
#'   interval's results are kept there; see `results` of [campaign()]).
#' @param threads Threads of the run's trajectories (`Quorvane.threads`),
#'   `NULL` for the machine's cores.
#' @param tiles `NULL` (no basemap), or the address of a tile server's PNG
#'   tiles in Web Mercator, with `{z}`, `{x}` and `{y}` for the zoom and
#'   the tile's column and row (`"https://<server>/{z}/{x}/{y}.png"`, a
#'   server whose terms allow it, or `"file:///<folder>/{z}/{x}/{y}.png"`
#'   for tiles on disk): a site in longitude and latitude is then drawn on
#'   them too, beside the map of [plot_site()]. Needs the package png.
#' @param port The port to serve on, `NULL` for a free one.
#' @param launch.browser Open the app in the system's browser.
#' @return Runs until the app is closed (or the R session interrupted);
#'   invisibly, `NULL`.
#' @examples
#' \dontrun{
#' quorvane_app()
#' }
#' @export
quorvane_app <- function(results = file.path(tempdir(), "quorvane-results"),
                         threads = NULL, tiles = NULL, port = NULL,
                         launch.browser = interactive()) {
  missing_packages <- Filter(function(p) !requireNamespace(p, quietly = TRUE),
                             c("shiny", "callr", "jsonlite", if (!is.null(tiles)) "png"))
  if (length(missing_packages)) {
    stop("quorvane_app() needs the packages ", paste(missing_packages, collapse = ", "),
         ": install.packages(c(", paste0('"', missing_packages, '"', collapse = ", "), "))",
         call. = FALSE)
  }
  if (!is.character(results) || length(results) != 1 || is.na(results)) {
    stop("results must be the path of a directory, not ", deparse(results)[1], call. = FALSE)
  }
  if (!is.null(threads) && (!is.numeric(threads) || length(threads) != 1 ||
                            !is.finite(threads) || threads < 1)) {
    stop("threads must be NULL or a whole number of at least 1", call. = FALSE)
  }
  if (!is.null(tiles) && (!is.character(tiles) || length(tiles) != 1 ||
                          !all(vapply(c("{z}", "{x}", "{y}"), grepl, TRUE, tiles, fixed = TRUE)))) {
    stop("tiles must be NULL or one address with {z}, {x} and {y} in it, not ",
         deparse(tiles)[1], call. = FALSE)
  }
  app <- shiny::shinyApp(app_ui(results, !is.null(tiles)), app_server(threads, tiles))
  shiny::runApp(app, port = if (is.null(port)) getOption("shiny.port") else port,
                launch.browser = launch.browser)
  invisible(NULL)
}

app_kinds <- c("interval table", "eddy covariance", "flux network", "laser log",
               "ringdown log")
app_units <- c("g/m3", "mg/m3", "ug/m3", "ppm")
# The concentrations reach campaign() as mass densities (mass_density()'s
# g/m3); the rates are shown per m2 in the unit the concentrations were
# given in (a mixing ratio's in ug/m2/s).
app_rate_unit <- function(unit) if (unit == "ppm") "ug/m2/s" else sub("m3$", "m2/s", unit)
app_gases <- c(none = NA, CH4 = 16.04, NH3 = 17.03, N2O = 44.01, CO2 = 44.01)

app_ui <- function(results, basemap = FALSE) {
  defaults <- formals(campaign)
  css <- "
    .qv-notes { font-family: monospace; font-size: 0.85em;
                background: #f6f6f6; padding: 6px; max-height: 18em; overflow-y: auto; }
    .qv-notes .shiny-text-output { white-space: pre-wrap; }
    .qv-bar { background: #e5e5e5; height: 1.4em; width: 100%; }
    .qv-bar > div { background: #2b7bb9; height: 100%; }
    .qv-table { overflow-x: auto; }
    .shiny-plot-output img { max-width: 100%; height: auto !important; }
    .qv-off a { pointer-events: none; opacity: 0.5; }"
  # The downloads are off until there is a result to download.
  js <- "$(function() {
    Shiny.addCustomMessageHandler('qv-downloads', function(on) {
      var d = document.getElementById('downloads');
      d.classList.toggle('qv-off', !on);
      d.querySelectorAll('a').forEach(function(a) {
        a.setAttribute('aria-disabled', on ? 'false' : 'true');
        if (on) a.removeAttribute('tabindex'); else a.setAttribute('tabindex', '-1');
      });
    });
  });"
  shiny::fluidPage(
    title = "Quorvane",
    shiny::tags$head(shiny::tags$style(shiny::HTML(css)), shiny::tags$script(shiny::HTML(js))),
    shiny::h2("Quorvane: a season's emission"),
    shiny::tabsetPanel(
      id = "step",
      shiny::tabPanel(
        "Site",
        shiny::fluidRow(
          shiny::column(
            4,
            shiny::fileInput("site_file", "Load a site (CSV)", accept = ".csv"),
            shiny::actionButton("field_trial", "Load the bundled field trial"),
            shiny::textAreaInput("site_text", "Sources and sensors, one vertex a row",
                                 rows = 10, width = "100%",
                                 value = "kind,name,x,y,height\n"),
            shiny::actionButton("site_apply", "Draw the site"),
            shiny::downloadButton("site_save", "Save the site"),
            shiny::div(class = "qv-notes", id = "site_notes_box",
                       shiny::textOutput("site_notes"))),
          shiny::column(8, shiny::plotOutput("site_map", height = "auto"),
                        if (basemap) shiny::plotOutput("basemap", height = "420px"),
                        shiny::div(class = "qv-table", shiny::tableOutput("site_sectors"))))),
      shiny::tabPanel(
        "Data",
        shiny::fluidRow(
          shiny::column(
            4,
            shiny::fileInput("data_files", "Field files (several at once)", multiple = TRUE),
            shiny::uiOutput("file_settings"),
            shiny::numericInput("sonic_height", "Sonic height (m)", 2, min = 0.1),
            shiny::numericInput("displacement", "Displacement height (m)", 0, min = 0),
            shiny::selectInput("unit", "Concentrations' unit", app_units, "ug/m3",
                               selectize = FALSE),
            shiny::selectInput("gas", "Gas (ppm to g/m3)", names(app_gases), "none",
                               selectize = FALSE),
            shiny::radioButtons("background", "Background",
                                c("a column of the intervals" = "column",
                                  "known" = "known", "an upwind sensor" = "sensor")),
            shiny::numericInput("background_value", "Known background (the unit above)", NA),
            shiny::uiOutput("background_sensor_ui"),
            shiny::actionButton("data_read", "Read the files")),
          shiny::column(8,
                        shiny::div(class = "qv-notes", shiny::textOutput("data_notes")),
                        shiny::div(class = "qv-table", shiny::tableOutput("data_table"))))),
      shiny::tabPanel(
        "Run",
        shiny::fluidRow(
          shiny::column(
            4,
            shiny::numericInput("n", "Trajectories per interval and height", defaults$n, min = 100),
            shiny::numericInput("seed", "Seed", defaults$seed, min = 0),
            shiny::numericInput("level", "Level of the intervals", defaults$level, 0.5, 0.999),
            shiny::numericInput("mc_share", "Monte Carlo share of the rates' variance",
                                defaults$mc_share, 0.001, 1),
            shiny::selectInput("engine", "Engine", eval(defaults$engine), selectize = FALSE),
            shiny::selectInput("estimator", "C/Q estimator",
                               c("the engine's own" = "", "lateral", "indicator"),
                               selectize = FALSE),
            shiny::numericInput("target_rse", "Target relative error of C/Q (empty: none)",
                                NA, 0.001, 1),
            shiny::checkboxInput("uncertainty", "The inputs' errors (input_uncertainty())", TRUE),
            shiny::checkboxInput("skip_flagged", "Skip the intervals the screening flags",
                                 defaults$skip_flagged),
            shiny::checkboxInput("footprint", "The season footprint", TRUE),
            shiny::textInput("results", "Results directory", results, width = "100%")),
          shiny::column(
            8,
            shiny::actionButton("run", "Run", class = "btn-primary"),
            shiny::actionButton("stop", "Stop", class = "btn-danger"),
            shiny::br(), shiny::br(),
            shiny::uiOutput("progress"),
            shiny::div(class = "qv-notes", shiny::textOutput("run_notes"))))),
      shiny::tabPanel(
        "Results",
        shiny::fluidRow(
          shiny::column(
            8,
            shiny::fluidRow(
              shiny::column(6, shiny::selectInput("rates_source", "Rates of the source",
                                                  character(), selectize = FALSE)),
              shiny::column(6, shiny::checkboxInput("rates_flagged",
                                                    "Draw the flagged rates too"))),
            shiny::plotOutput("rates", height = "auto"),
            shiny::selectInput("footprint_sensor", "Season footprint of", character(),
                               selectize = FALSE),
            shiny::div(class = "qv-notes", shiny::textOutput("footprint_note")),
            shiny::plotOutput("footprint_map", height = "auto")),
          shiny::column(
            4,
            shiny::div(id = "downloads", class = "qv-off",
                       shiny::downloadButton("download_table", "The table (CSV)"),
                       shiny::downloadButton("download_report", "The report (HTML)")),
            shiny::div(class = "qv-notes", shiny::textOutput("season_text")),
            shiny::div(class = "qv-table", shiny::tableOutput("weights")),
            shiny::div(class = "qv-table", shiny::tableOutput("flags")))))
    ))
}

# Runs expr, keeping its messages and warnings and, if it fails, its
# error: list(value, notes, failed).
app_capture <- function(expr) {
  notes <- character()
  failed <- FALSE
  value <- withCallingHandlers(
    tryCatch(expr, error = function(e) {
      notes <<- c(notes, paste("Error:", conditionMessage(e)))
      failed <<- TRUE
      NULL
    }),
    message = function(m) {
      notes <<- c(notes, sub("\n$", "", conditionMessage(m)))
      invokeRestart("muffleMessage")
    },
    warning = function(w) {
      notes <<- c(notes, paste("Warning:", conditionMessage(w)))
      invokeRestart("muffleWarning")
    })
  list(value = value, notes = notes, failed = failed)
}

# The site from its CSV text: sources and sensors as campaign() takes
# them, in m (site_grid() where they are in longitude and latitude).
app_site <- function(text) {
  tab <- utils::read.csv(text = text, stringsAsFactors = FALSE, strip.white = TRUE)
  names(tab) <- tolower(names(tab))
  geographic <- all(c("lon", "lat") %in% names(tab))
  coords <- if (geographic) c("lon", "lat") else c("x", "y")
  need <- c("kind", "name", coords)
  if (!all(need %in% names(tab))) {
    stop("the site needs the columns kind, name, and x and y (m) or lon and lat ",
         "(degrees); it has ", paste(names(tab), collapse = ", "), call. = FALSE)
  }
  for (col in intersect(c(coords, "height"), names(tab))) tab[[col]] <- as.numeric(tab[[col]])
  kind <- tolower(tab$kind)
  unknown <- setdiff(unique(kind), c("source", "sensor"))
  if (length(unknown)) {
    stop("kind is 'source' or 'sensor', not ", paste0("'", unknown, "'", collapse = ", "),
         call. = FALSE)
  }
  by_name <- function(d) split(d, factor(d$name, unique(d$name)))
  src <- by_name(tab[kind == "source", , drop = FALSE])
  sen <- tab[kind == "sensor", , drop = FALSE]
  if (length(src) == 0) stop("the site has no source (rows of kind 'source')", call. = FALSE)
  if (nrow(sen) == 0) stop("the site has no sensor (rows of kind 'sensor')", call. = FALSE)
  if (!"height" %in% names(tab)) stop("the sensors need a height column (m)", call. = FALSE)
  vertices <- lapply(src, function(d) {
    v <- d[coords]
    rownames(v) <- NULL
    v
  })
  if (geographic) {
    g <- site_grid(vertices, sen[c("name", "lon", "lat", "height")])
    return(list(sources = g$sources, sensors = g$sensors, origin = g$origin, table = tab))
  }
  sensors <- lapply(by_name(sen), function(d) {
    if (nrow(d) == 1) return(sensor_point(d$x, d$y, d$height, name = d$name))
    if (nrow(d) == 2) return(sensor_line(d$x, d$y, d$height[1], name = d$name[1]))
    stop(sprintf("sensor '%s' has %d rows: one for a point sensor, two (its path's ends) for a line sensor",
                 d$name[1], nrow(d)), call. = FALSE)
  })
  list(sources = as_sources(vertices), sensors = sensors, origin = NULL)
}

# Web Mercator's tile coordinates (column, row; fractions within a tile)
# of longitudes and latitudes at zoom z.
app_tile_xy <- function(lon, lat, z) {
  phi <- lat * pi / 180
  cbind(x = (lon + 180) / 360 * 2^z, y = (1 - log(tan(phi) + 1 / cos(phi)) / pi) / 2 * 2^z)
}

# The tiles of a basemap about a site's longitudes and latitudes: the
# largest zoom at which the site spans at most two tiles, a quarter of its
# extent beside it (at least a fifth of a tile): list(z, xlim, ylim,
# tiles, a data frame of x and y).
app_basemap_tiles <- function(lon, lat) {
  for (z in 19:1) {
    xy <- app_tile_xy(range(lon), rev(range(lat)), z)
    if (max(xy[2, ] - xy[1, ]) <= 2) break
  }
  margin <- pmax(0.25 * (xy[2, ] - xy[1, ]), 0.2)
  lo <- xy[1, ] - margin
  hi <- xy[2, ] + margin
  list(z = z, xlim = c(lo[1], hi[1]), ylim = c(lo[2], hi[2]),
       tiles = expand.grid(x = floor(lo[1]):floor(hi[1]), y = floor(lo[2]):floor(hi[2])))
}

# A site in longitude and latitude on the tiles of the address `tiles`:
# its sources' outlines and its sensors. Tiles that cannot be fetched or
# read are left out, with a warning naming them.
app_basemap <- function(tab, tiles) {
  b <- app_basemap_tiles(tab$lon, tab$lat)
  graphics::plot.new()
  graphics::par(mar = c(2, 1, 3, 1))
  graphics::plot.window(b$xlim, rev(b$ylim), asp = 1, xaxs = "i", yaxs = "i")
  failed <- character()
  for (i in seq_len(nrow(b$tiles))) {
    x <- b$tiles$x[i]
    y <- b$tiles$y[i]
    url <- gsub("{z}", b$z, gsub("{x}", x, gsub("{y}", y, tiles, fixed = TRUE), fixed = TRUE),
                fixed = TRUE)
    f <- tempfile(fileext = ".png")
    ok <- tryCatch({
      utils::download.file(url, f, quiet = TRUE, mode = "wb")
      graphics::rasterImage(png::readPNG(f), x, y + 1, x + 1, y)
      TRUE
    }, error = function(e) FALSE, warning = function(w) FALSE)
    unlink(f)
    if (!ok) failed <- c(failed, url)
  }
  kind <- tolower(tab$kind)
  for (part in split(tab[kind == "source", ], tab$name[kind == "source"])) {
    xy <- app_tile_xy(part$lon, part$lat, b$z)
    graphics::polygon(xy[, 1], xy[, 2], border = "navy", col = grDevices::adjustcolor("navy", 0.25),
                      lwd = 2)
    graphics::text(mean(xy[, 1]), mean(xy[, 2]), part$name[1], col = "navy")
  }
  for (part in split(tab[kind == "sensor", ], tab$name[kind == "sensor"])) {
    xy <- app_tile_xy(part$lon, part$lat, b$z)
    if (nrow(xy) == 1) graphics::points(xy, pch = 17, col = "darkgreen", cex = 1.5)
    else graphics::lines(xy, col = "darkgreen", lwd = 3)
    graphics::text(xy[1, 1], xy[1, 2], part$name[1], pos = 4, col = "darkgreen")
  }
  graphics::box()
  graphics::title(main = "The site on the basemap", sub = sub("/\\{z\\}.*", "", tiles),
                  line = 0.5)
  if (length(failed)) {
    warning(length(failed), " tile(s) of the basemap could not be fetched or read: ",
            paste(utils::head(failed, 2), collapse = ", "), call. = FALSE)
  }
  invisible(b)
}

# The kind of a field file, guessed from its first lines.
app_guess_kind <- function(path) {
  head <- tryCatch(readLines(path, n = 5, warn = FALSE), error = function(e) "")
  text <- paste(head, collapse = "\n")
  if (grepl("TIMESTAMP_START", text)) return("flux network")
  if (grepl("^\\$", head[1])) return("laser log")
  if (grepl("EPOCH_TIME", text)) return("ringdown log")
  if (grepl("ustar", text) && grepl("wind_direction", text)) return("interval table")
  "eddy covariance"
}

# An interval table of campaign()'s columns, its start (and end, where it
# has one: the logs are averaged from start to end) in the zone tz (a
# zone of standard time only, as the readers take).
app_read_intervals <- function(path, tz) {
  offsets <- format(as.POSIXct(c("2021-01-15 12:00", "2021-07-15 12:00"), tz = tz), "%z")
  if (offsets[1] != offsets[2]) {
    stop("tz: '", tz, "' has daylight saving; the intervals' clock is standard time ",
         "(a zone such as \"Etc/GMT-1\" for UTC+1, or \"UTC\")", call. = FALSE)
  }
  iv <- utils::read.csv(path, stringsAsFactors = FALSE, strip.white = TRUE)
  if (!"start" %in% names(iv)) stop(basename(path), " has no start column", call. = FALSE)
  stamps <- as.POSIXct(iv$start, tz = tz, tryFormats = c("%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M",
                                                        "%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M"))
  if (anyNA(stamps)) {
    stop(basename(path), ": start is unreadable at row(s) ",
         paste(utils::head(which(is.na(stamps)), 3), collapse = ", "), call. = FALSE)
  }
  iv$start <- stamps
  if ("end" %in% names(iv)) {
    iv$end <- as.POSIXct(iv$end, tz = tz, tryFormats = c("%Y-%m-%d %H:%M:%S", "%Y-%m-%d %H:%M",
                                                        "%Y-%m-%dT%H:%M:%S", "%Y-%m-%dT%H:%M"))
  }
  iv
}

# Reads one uploaded file as its kind says: list(kind, value, notes, failed).
app_read_file <- function(path, name, kind, tz, height, displacement, position = NULL) {
  if (!is.null(position) && !nzchar(trimws(position))) position <- NULL
  out <- app_capture(switch(
    kind,
    "interval table" = app_read_intervals(path, tz),
    "eddy covariance" = read_eddy_covariance(path, tz = tz, height = height,
                                             displacement = displacement),
    "flux network" = read_flux_network(path, tz = tz, height = height,
                                       displacement = displacement, position = position),
    "laser log" = read_laser_log(path, tz = tz),
    "ringdown log" = read_ringdown_log(path, tz = tz)))
  # The readers name the file by its path: here the upload's temporary one.
  out$notes <- gsub(basename(path), name, gsub(path, name, out$notes, fixed = TRUE),
                    fixed = TRUE)
  v <- out$value
  if (!is.null(v)) {
    # (A met file's absent periods are in its reader's own message.)
    dropped <- attr(v, "dropped")
    if (length(dropped) && any(dropped > 0)) {
      out$notes <- c(out$notes, paste0("dropped lines: ", paste(names(dropped)[dropped > 0],
                                                               dropped[dropped > 0],
                                                               sep = " ", collapse = ", ")))
    }
    if ("note" %in% names(v) && any(!is.na(v$note))) {
      out$notes <- c(out$notes, sprintf("%s: %s", format(v$start[!is.na(v$note)]),
                                        v$note[!is.na(v$note)]))
    }
    if ("screened" %in% names(v) && any(!is.na(v$screened))) {
      reasons <- table(v$screened[!is.na(v$screened)])
      out$notes <- c(out$notes, paste0("screened readings: ",
                                       paste(names(reasons), reasons, collapse = ", ")))
    }
  }
  out$kind <- kind
  out$notes <- c(sprintf("%s (%s, %s): %s", name, kind, tz,
                         if (out$failed) "not read" else
                           sprintf("%d rows", NROW(v))), paste0("  ", out$notes))
  out
}

# The intervals without their background columns, where the background
# comes from elsewhere (`from`: a known value, an upwind sensor), and the
# note that says so (NULL where they had none).
app_background_aside <- function(iv, from) {
  given <- intersect(c("C_background", "C_background_se"), names(iv))
  if (!length(given)) return(list(intervals = iv, note = NULL))
  list(intervals = iv[setdiff(names(iv), given)],
       note = sprintf("Background: %s, so the intervals' %s set aside.", from,
                      paste(given, collapse = " and ")))
}

# The intervals' concentrations (every C_ column) as mass densities, g/m3,
# by mass_density(): each column in its unit in `units` (a log's, as its
# reader reports it) or else in `unit`; a mixing ratio with the gas's
# molar mass and the intervals' temperature (K) and pressure (Pa), and
# refused, naming what is missing, where it has not these.
app_densities <- function(iv, unit, molar_mass, units = character()) {
  cols <- grep("^C_", names(iv), value = TRUE)
  unit_of <- stats::setNames(rep(unit, length(cols)), cols)
  given <- intersect(names(units), cols)
  unit_of[given] <- units[given]
  ratios <- cols[unit_of %in% c("ppm", "ppb")]
  air <- c("temperature", "pressure")
  if (length(ratios)) {
    missing <- c(if (!isTRUE(is.finite(molar_mass))) "the gas (its molar mass)",
                 if (!all(air %in% names(iv))) {
                   sprintf("the air's %s (the intervals' columns %s)",
                           paste(setdiff(air, names(iv)), collapse = " and "),
                           paste(setdiff(air, names(iv)), collapse = ", "))
                 })
    if (length(missing)) {
      stop(paste(ratios, collapse = ", "), " ", if (length(ratios) > 1) "are" else "is",
           " in ", paste(unique(unit_of[ratios]), collapse = ", "),
           " (a mixing ratio): becoming mass densities (mass_density()) needs ",
           paste(missing, collapse = " and "), "; not run as a mass density", call. = FALSE)
    }
  }
  for (col in cols) {
    before <- sum(!is.na(iv[[col]]))
    iv[[col]] <- if (col %in% ratios) {
      mass_density(iv[[col]], unit_of[[col]], molar_mass = molar_mass,
                   temperature = iv$temperature, pressure = iv$pressure)
    } else {
      mass_density(iv[[col]], unit_of[[col]])
    }
    lost <- before - sum(!is.na(iv[[col]]))
    if (lost > 0) {
      message(col, ": ", lost, " interval(s) without the air's temperature or pressure ",
              "have no mass density")
    }
  }
  iv
}

# The season's text: each source's rate and total with their errors.
app_season_text <- function(res, unit, sources) {
  s <- summary(res)
  shown <- in_rate_unit(s, app_rate_unit(unit))
  lines <- sprintf(paste0("%s: %.4g %s, standard error %.3g (%.3g random, %.3g shared), ",
                          "%g %% interval %.4g to %.4g; %d of %d intervals estimated"),
                   s$source, shown$mean_Q, app_rate_unit(unit), shown$mean_Q_se,
                   shown$mean_Q_se_random, shown$mean_Q_se_systematic, 100 * attr(s, "level"),
                   shown$mean_Q_lower, shown$mean_Q_upper, s$estimated, s$intervals)
  total <- source_total(s, sources, "kg/day")
  lines <- c(lines, "", utils::capture.output(print(total)))
  left <- attr(s, "left_out")
  if (nrow(left)) {
    lines <- c(lines, "", "Left out:", sprintf("  %s: %s (%d)", left$source, left$reason,
                                               left$intervals))
  }
  lines
}

# The background process's task: the campaign of a job file, its
# result and table written beside it.
app_job <- function(job) {
  a <- readRDS(job)
  if (!is.null(a$threads)) options(Quorvane.threads = a$threads)
  res <- do.call(Quorvane::campaign, c(list(a$intervals, a$sensors, a$sources), a$args))
  saveRDS(res, a$result)
  Quorvane::write_campaign(res, a$table)
  invisible(NULL)
}

# The interval files of a results directory, by name, with the times they
# were written.
app_interval_files <- function(dir) {
  f <- list.files(dir, pattern = "^interval-.*\\.rds$", full.names = TRUE)
  stats::setNames(file.mtime(f), basename(f))
}

# How many interval files were written in `dir` since `before` (new, or
# written again): the intervals a run finished, whatever else the
# directory holds (the results of other settings).
app_written <- function(dir, before) {
  now <- app_interval_files(dir)
  old <- before[names(now)]
  sum(is.na(old) | now != old)
}

# What the season footprint covers, where intervals were read back from
# the results directory (they keep C/Q, not footprints).
app_footprint_note <- function(res, read_back) {
  fps <- attr(res, "footprints")
  if (!length(fps) || !isTRUE(read_back > 0)) return(character())
  k <- fps[[1]]$intervals
  sprintf(paste0("The season footprint covers only the %d interval(s) run in this call, ",
                 "not the %d read back from the results directory (which keeps C/Q, not ",
                 "footprints)%s."), k, read_back,
          if (k == 0) {
            ": there is no footprint to draw; a new results directory runs every interval"
          } else "")
}

app_plot_png <- function(file, draw, width = 900, height = 600) {
  grDevices::png(file, width = width, height = height, res = 96)
  on.exit(grDevices::dev.off())
  draw()
}

app_report <- function(file, res, settings, season, unit) {
  esc <- function(x) gsub("\"", "&quot;", gsub("<", "&lt;", gsub("&", "&amp;", x)))
  pictures <- character()
  add <- function(title, draw) {
    f <- tempfile(fileext = ".png")
    on.exit(unlink(f))
    ok <- !app_capture(app_plot_png(f, draw))$failed && file.exists(f)
    if (ok) {
      pictures <<- c(pictures, sprintf("<h2>%s</h2><img alt=\"%s\" src=\"data:image/png;base64,%s\">",
                                       esc(title), esc(title),
                                       jsonlite::base64_enc(readBin(f, "raw", file.size(f)))))
    }
  }
  for (src in unique(res$source)) {
    add(paste("The rates of", src), function() {
      plot(res, source = src, unit = app_rate_unit(unit),
           ylab = sprintf("Emission rate (%s)", app_rate_unit(unit)))
    })
  }
  drawn <- Filter(function(s) attr(res, "footprints")[[s]]$intervals > 0,
                  names(attr(res, "footprints")))
  for (s in drawn) {
    add(paste("The season footprint of", s), function() plot_footprint(res, s))
  }
  html <- c("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Quorvane report</title>",
            "<style>body{font-family:sans-serif;max-width:60em;margin:auto}img{max-width:100%}</style>",
            "</head><body><h1>A season's emission</h1>",
            sprintf(paste0("<p>Quorvane %s, %s; concentrations given in %s (campaign() had ",
                           "them as g/m3), rates in %s.</p>"),
                    utils::packageVersion("Quorvane"), format(Sys.time(), "%Y-%m-%d %H:%M %Z"),
                    unit, app_rate_unit(unit)),
            "<h2>The season</h2><pre>", esc(season), "</pre>",
            pictures,
            "<h2>The settings</h2><pre>", esc(utils::capture.output(utils::str(settings))), "</pre>",
            "</body></html>")
  writeLines(html, file)
}

# The app's server: a function of a session, for the run's threads and
# the basemap's tile address.
app_server <- function(threads = NULL, tiles = NULL) function(input, output, session) {
  state <- shiny::reactiveValues(site = NULL, site_notes = "Load or type a site.",
                                 intervals = NULL, data_notes = "Upload the field files.",
                                 run = NULL, run_notes = "", result = NULL, done = 0,
                                 total = 0, refusal = NULL, trial = NULL,
                                 read_back = 0)

  # A picture's size: the width of its place on the page, but at least
  # what its keys and labels need (a phone's narrower page shows it
  # scaled down), and the height a share of that.
  plot_width <- function(id, least = 640) {
    function() max(session$clientData[[paste0("output_", id, "_width")]], least, na.rm = TRUE)
  }
  plot_height <- function(id, share, least = 640) {
    function() round(share * plot_width(id, least)())
  }

  draw_site <- function(text) {
    out <- app_capture(app_site(text))
    state$site <- if (out$failed) NULL else out$value
    state$site_notes <- c(if (!out$failed) {
      sprintf("%d source(s), %d sensor(s)%s", length(out$value$sources),
              length(out$value$sensors),
              if (is.null(out$value$origin)) " in m" else
                sprintf(", grid about lon %.5f, lat %.5f", out$value$origin[1],
                        out$value$origin[2]))
    }, out$notes)
  }
  shiny::observeEvent(input$site_file, {
    text <- paste(readLines(input$site_file$datapath, warn = FALSE), collapse = "\n")
    shiny::updateTextAreaInput(session, "site_text", value = text)
    draw_site(text)
  })
  shiny::observeEvent(input$site_apply, draw_site(input$site_text))
  shiny::observeEvent(input$field_trial, {
    f <- system.file("extdata", c("field_trial_site.csv", "field_trial_intervals.csv"),
                     package = "Quorvane")
    text <- paste(readLines(f[1]), collapse = "\n")
    shiny::updateTextAreaInput(session, "site_text", value = text)
    draw_site(text)
    r <- app_read_file(f[2], basename(f[2]), "interval table", "UTC", NA, 0)
    state$trial <- r
    finish_data(r$value, r$notes)
  })
  output$site_save <- shiny::downloadHandler("site.csv", function(file) {
    writeLines(input$site_text, file)
  })
  output$site_notes <- shiny::renderText(paste(state$site_notes, collapse = "\n"))
  output$site_map <- shiny::renderPlot({
    shiny::req(state$site)
    iv <- state$intervals
    if (!is.null(iv) && !"wind_direction" %in% names(iv)) iv <- NULL
    plot_site(state$site$sources, state$site$sensors, intervals = iv)
  }, width = plot_width("site_map", 720), height = plot_height("site_map", 0.5, 720))
  output$basemap <- shiny::renderPlot({
    shiny::req(state$site, tiles)
    tab <- state$site$table
    if (is.null(tab)) {
      graphics::plot.new()
      graphics::title(main = "A basemap needs the site in longitude and latitude")
      return(invisible())
    }
    drawn <- app_capture(app_basemap(tab, tiles))
    if (length(drawn$notes)) {
      shiny::isolate(state$site_notes <- unique(c(state$site_notes, drawn$notes)))
    }
  })
  output$site_sectors <- shiny::renderTable({
    shiny::req(state$site)
    iv <- state$intervals
    if (!is.null(iv) && !"wind_direction" %in% names(iv)) iv <- NULL
    grDevices::pdf(NULL)
    on.exit(grDevices::dev.off())
    plot_site(state$site$sources, state$site$sensors, intervals = iv)
  }, digits = 2)

  # Each uploaded file's kind, time zone and (for a log) sensor.
  output$file_settings <- shiny::renderUI({
    files <- input$data_files
    if (is.null(files)) return(NULL)
    sensors <- if (is.null(state$site)) "sensor" else names(state$site$sensors)
    zones <- OlsonNames()
    lapply(seq_len(nrow(files)), function(i) {
      kind <- app_guess_kind(files$datapath[i])
      shiny::wellPanel(
        shiny::strong(files$name[i]),
        shiny::selectInput(paste0("kind_", i), "Kind", app_kinds, kind, selectize = FALSE),
        shiny::selectInput(paste0("tz_", i), "Time zone of its clock", zones,
                           if (kind == "eddy covariance") "Etc/GMT-1" else "UTC",
                           selectize = FALSE),
        if (kind == "flux network") {
          shiny::textInput(paste0("position_", i), "Sonic position (column suffix, e.g. _1_1_1)")
        },
        if (kind %in% c("laser log", "ringdown log")) {
          shiny::selectInput(paste0("sensor_", i), "Sensor", sensors, selectize = FALSE)
        })
    })
  })
  output$background_sensor_ui <- shiny::renderUI({
    sensors <- if (is.null(state$site)) character() else names(state$site$sensors)
    shiny::selectInput("background_sensor", "Upwind sensor", sensors, selectize = FALSE)
  })
  # The intervals read (a log's column in its reader's unit, in `units`)
  # with the background chosen, their concentrations made mass densities;
  # where they cannot be, the reason, which Run gives instead of running.
  finish_data <- function(iv, notes, units = character()) {
    refusal <- NULL
    if (!is.null(iv)) {
      choice <- input$background
      if (isTRUE(choice %in% c("known", "sensor"))) {
        aside <- app_background_aside(iv, if (choice == "known") "the known value" else
          "an upwind sensor")
        iv <- aside$intervals
        notes <- c(notes, aside$note)
      }
      if (identical(choice, "known")) {
        if (isTRUE(is.finite(input$background_value))) {
          iv$C_background <- input$background_value
        } else {
          notes <- c(notes, "Background: give the known value.")
        }
      }
      unit <- if (is.null(input$unit)) "ug/m3" else input$unit
      gas <- if (is.null(input$gas)) NA else app_gases[[input$gas]]
      d <- app_capture(app_densities(iv, unit, gas, units))
      if (d$failed) {
        refusal <- sub("^Error: ", "", d$notes[length(d$notes)])
        notes <- c(notes, d$notes[-length(d$notes)], paste("Not usable for a run:", refusal))
      } else {
        iv <- d$value
        notes <- c(notes, d$notes)
      }
    }
    state$intervals <- iv
    state$data_notes <- notes
    state$refusal <- refusal
  }
  shiny::observeEvent(input$data_read, {
    files <- input$data_files
    if (is.null(files)) {
      if (is.null(state$trial)) {
        state$data_notes <- "Upload the field files first (or load the bundled field trial)."
        return()
      }
      finish_data(state$trial$value,
                  c("No files uploaded: the bundled field trial's intervals, with these settings.",
                    state$trial$notes))
      return()
    }
    reads <- lapply(seq_len(nrow(files)), function(i) {
      kind <- input[[paste0("kind_", i)]]
      if (is.null(kind)) kind <- app_guess_kind(files$datapath[i])
      tz <- input[[paste0("tz_", i)]]
      if (is.null(tz)) tz <- "UTC"
      r <- app_read_file(files$datapath[i], files$name[i], kind, tz, input$sonic_height,
                         input$displacement, input[[paste0("position_", i)]])
      r$sensor <- input[[paste0("sensor_", i)]]
      r$name <- files$name[i]
      r
    })
    notes <- unlist(lapply(reads, `[[`, "notes"))
    ok <- reads[!vapply(reads, `[[`, TRUE, "failed")]
    met <- Filter(function(r) r$kind %in% app_kinds[1:3], ok)
    logs <- Filter(function(r) r$kind %in% app_kinds[4:5], ok)
    iv <- NULL
    # Met files of the same periods are not stacked: each start once.
    starts <- do.call(c, lapply(met, function(r) r$value$start))
    again <- unique(starts[duplicated(starts)])
    if (length(again)) {
      holding <- Filter(function(r) any(r$value$start %in% again), met)
      notes <- c(notes, sprintf(paste0(
        "Not read together: %s %s the interval start(s) %s%s more than once (met files ",
        "are stacked, not merged: give each period in one file only)."),
        paste(vapply(holding, `[[`, "", "name"), collapse = " and "),
        if (length(holding) > 1) "hold" else "holds",
        paste(format(utils::head(again, 3), "%Y-%m-%d %H:%M %Z"), collapse = ", "),
        if (length(again) > 3) sprintf(" (and %d more)", length(again) - 3) else ""))
      met <- list()
      logs <- list()
    }
    if (length(met)) {
      iv <- met[[1]]$value
      for (r in met[-1]) {
        common <- intersect(names(iv), names(r$value))
        iv <- rbind(iv[common], r$value[common])
      }
      iv <- iv[order(iv$start), , drop = FALSE]
    }
    if (is.null(iv) && length(logs)) {
      notes <- c(notes, "The logs need intervals: upload a met file or an interval table too.")
    }
    units <- character()
    for (r in logs) {
      if (is.null(iv)) break
      name <- if (is.null(r$sensor)) "sensor" else r$sensor
      integrated <- identical(attr(r$value, "unit"), "ppm-m")
      a <- app_capture(average_concentrations(
        r$value, iv, name = name, path_integrated = integrated,
        sensors = if (integrated && !is.null(state$site)) state$site$sensors))
      if (a$failed && integrated && is.null(state$site)) {
        a$notes <- c(a$notes, paste("Load the site first (the Site step):",
                                    "a laser's path length is its line sensor's."))
      }
      column <- paste0("C_", name)
      if (!a$failed && all(is.na(a$value[[column]]))) {
        t <- r$value$time
        end <- if ("end" %in% names(iv)) iv$end else iv$start
        inside <- any(vapply(seq_len(nrow(iv)), function(k) {
          any(as.numeric(t) >= as.numeric(iv$start[k]) & as.numeric(t) <= as.numeric(end[k]),
              na.rm = TRUE)
        }, TRUE))
        a$notes <- c(a$notes, sprintf("%s has no value in any interval: %s", column, if (!inside) {
          sprintf(paste0("no time of the log (%s to %s) lies inside the intervals (%s to %s); ",
                         "check the dates and the time zones"),
                  format(min(t), "%Y-%m-%d %H:%M %Z"), format(max(t), "%Y-%m-%d %H:%M %Z"),
                  format(min(iv$start), "%Y-%m-%d %H:%M %Z"), format(max(end), "%Y-%m-%d %H:%M %Z"))
        } else {
          "its readings cover no interval enough (average_concentrations()'s min_coverage)"
        }))
      }
      notes <- c(notes, sprintf("averaged onto the intervals as C_%s:", name),
                 paste0("  ", a$notes))
      if (!a$failed) {
        iv <- a$value
        # The reader's unit (a path-integrated one divided by the path).
        unit <- attr(r$value, "unit")
        if (!is.null(unit)) units[[column]] <- sub("-m$", "", unit)
      }
    }
    finish_data(iv, notes, units)
  })
  output$data_notes <- shiny::renderText(paste(state$data_notes, collapse = "\n"))
  output$data_table <- shiny::renderTable({
    shiny::req(state$intervals)
    iv <- state$intervals
    iv$start <- format(iv$start, "%Y-%m-%d %H:%M %Z")
    if ("end" %in% names(iv)) iv$end <- NULL
    # mass densities in ug/m3
    for (col in names(iv)[vapply(iv, inherits, TRUE, "quorvane_density")]) {
      iv[[col]] <- unclass(iv[[col]]) * 1e6
      names(iv)[names(iv) == col] <- paste(col, "(ug/m3)")
    }
    utils::head(iv, 48)
  }, digits = 3)

  # campaign()'s arguments: those left at their defaults are not given,
  # and the stopping rules only where they can play a part (the threaded
  # engine; mc_share with the inputs' errors).
  run_args <- function() {
    threads <- identical(input$engine, "threads")
    uncertainty <- isTRUE(input$uncertainty)
    args <- list(n = input$n, seed = input$seed, level = input$level, engine = input$engine,
                 estimator = if (!is.null(input$estimator) && nzchar(input$estimator)) input$estimator,
                 mc_share = if (threads && uncertainty) input$mc_share,
                 target_rse = if (threads && isTRUE(is.finite(input$target_rse))) input$target_rse,
                 uncertainty = uncertainty, skip_flagged = isTRUE(input$skip_flagged),
                 footprint = isTRUE(input$footprint), results = input$results,
                 background = if (identical(input$background, "sensor")) input$background_sensor)
    Filter(Negate(is.null), args)
  }
  shiny::observeEvent(input$run, {
    if (!is.null(state$run) && state$run$is_alive()) {
      state$run_notes <- unique(c(state$run_notes, sprintf(
        "A run is already going (process %d): wait for its end, or Stop it first.",
        state$run$get_pid())))
      return()
    }
    if (is.null(state$site) || is.null(state$intervals)) {
      state$run_notes <- "The site and the intervals first (the Site and Data steps)."
      return()
    }
    if (!is.null(state$refusal)) {
      state$run_notes <- c("Not run:", state$refusal)
      return()
    }
    args <- run_args()
    intervals <- state$intervals
    set_aside <- NULL
    if (!is.null(args$background)) {
      aside <- app_background_aside(intervals, paste("the upwind sensor", args$background))
      intervals <- aside$intervals
      set_aside <- aside$note
    }
    if (!dir.exists(args$results)) dir.create(args$results, recursive = TRUE)
    work <- tempfile("quorvane-run")
    dir.create(work)
    job <- file.path(work, "job.rds")
    saveRDS(list(intervals = intervals, sensors = state$site$sensors,
                 sources = state$site$sources, args = args, threads = threads,
                 result = file.path(work, "result.rds"), table = file.path(work, "table.csv")),
            job)
    inputs <- intervals[c("ustar", "L", "z0", "wind_direction")]
    state$total <- sum(stats::complete.cases(inputs))
    # What campaign() reads back is known at the run's end: the intervals
    # it estimated less those it wrote.
    state$before <- app_interval_files(args$results)
    state$read_back <- 0
    state$done <- 0
    state$started <- Sys.time()
    state$work <- work
    state$args <- args
    state$run_unit <- input$unit
    state$result <- NULL
    state$run <- callr::r_bg(app_job, list(job), stdout = file.path(work, "log"),
                             stderr = "2>&1", libpath = .libPaths(), supervise = TRUE)
    state$run_notes <- c(sprintf(paste0("Running (process %d): %d interval(s); results kept in ",
                                        "%s (those there from a run of the same settings are ",
                                        "read back)."),
                                 state$run$get_pid(), state$total, args$results), set_aside)
  })
  shiny::observeEvent(input$stop, {
    p <- state$run
    if (is.null(p) || !p$is_alive()) return()
    p$kill_tree()
    p$wait(1000)
    state$run_notes <- c(sprintf("Stopped (process %d ended): %d interval(s) %s are in %s;",
                                 p$get_pid(), app_written(state$args$results, state$before),
                                 "finished by this run", state$args$results),
                         "Run with the same settings resumes from there.")
    state$run <- NULL
  })
  shiny::observe({
    p <- state$run
    if (is.null(p)) return()
    shiny::invalidateLater(250)
    state$done <- min(app_written(state$args$results, state$before), state$total)
    if (p$is_alive()) return()
    log <- readLines(file.path(state$work, "log"), warn = FALSE)
    result <- file.path(state$work, "result.rds")
    if (p$get_exit_status() %in% 0 && file.exists(result)) {
      res <- readRDS(result)
      state$result <- res
      state$result_unit <- state$run_unit
      estimated <- length(unique(res$interval[is.na(res$skipped)]))
      written <- app_written(state$args$results, state$before)
      state$read_back <- max(estimated - written, 0)
      state$done <- state$total
      state$run_notes <- c(sprintf("Done: %d interval(s) estimated, %d %s, %d read back from %s.",
                                   estimated, written, "run in this call", state$read_back,
                                   state$args$results),
                           app_footprint_note(res, state$read_back), log)
      sensors <- names(attr(res, "footprints"))
      shiny::updateSelectInput(session, "footprint_sensor", choices = sensors)
      shiny::updateSelectInput(session, "rates_source", choices = unique(res$source))
    } else {
      state$run_notes <- c("The run failed:", log)
    }
    state$run <- NULL
  })
  output$progress <- shiny::renderUI({
    total <- max(state$total, 1)
    share <- state$done / total
    left <- ""
    if (!is.null(state$run) && state$done > 0) {
      spent <- as.numeric(difftime(Sys.time(), state$started, units = "secs"))
      rest <- spent / state$done * (state$total - state$done)
      left <- sprintf(", about %s left", if (rest < 90) sprintf("%.0f s", rest) else
        sprintf("%.0f min", rest / 60))
    }
    shiny::tagList(
      shiny::div(class = "qv-bar", shiny::div(style = sprintf("width: %.1f%%", 100 * share))),
      shiny::span(id = "progress_text", sprintf("%d of %d intervals%s", state$done,
                                                state$total, left)))
  })
  output$run_notes <- shiny::renderText(paste(state$run_notes, collapse = "\n"))

  season <- shiny::reactive({
    shiny::req(state$result)
    app_capture(app_season_text(state$result, state$result_unit, state$site$sources))
  })
  output$rates <- shiny::renderPlot({
    shiny::req(state$result)
    source <- input$rates_source
    if (is.null(source) || !source %in% state$result$source) source <- NULL
    plot(state$result, source = source, flagged = isTRUE(input$rates_flagged),
         unit = app_rate_unit(state$result_unit),
         ylab = sprintf("Emission rate (%s)", app_rate_unit(state$result_unit)))
  }, width = plot_width("rates"), height = plot_height("rates", 0.5))
  # The rows whose rate means nothing, or that did not run, and why.
  output$flags <- shiny::renderTable({
    shiny::req(state$result)
    res <- as.data.frame(state$result)
    why <- !is.na(res$skipped) | res$flagged | !is.na(res$joint_reason)
    if (!any(why)) return(data.frame(flags = "No rate flagged, no interval skipped"))
    res$start <- format(res$start, "%Y-%m-%d %H:%M")
    utils::head(res[why, c("start", "sensor", "source", "skipped", "flag_reason", "joint_reason")],
                50)
  }, caption = "Flagged and skipped, and why", na = "")
  output$footprint_map <- shiny::renderPlot({
    shiny::req(state$result, input$footprint_sensor)
    fp <- attr(state$result, "footprints")[[input$footprint_sensor]]
    shiny::validate(shiny::need(!is.null(fp) && fp$intervals > 0,
                                "No season footprint to draw: it holds no interval."))
    plot_footprint(state$result, input$footprint_sensor)
  }, width = plot_width("footprint_map"), height = plot_height("footprint_map", 0.7))
  output$footprint_note <- shiny::renderText({
    shiny::req(state$result)
    app_footprint_note(state$result, state$read_back)
  })
  output$season_text <- shiny::renderText({
    s <- season()
    paste(c(s$value, s$notes), collapse = "\n")
  })
  output$weights <- shiny::renderTable({
    shiny::req(state$result)
    w <- attr(summary(state$result), "weights")
    res <- state$result
    w$start <- format(res$start[match(w$interval, res$interval)], "%Y-%m-%d %H:%M")
    w <- w[order(-w$weight), c("source", "start", "weight")]
    names(w)[3] <- "share of the season"
    utils::head(w, 20)
  }, digits = 3, caption = "The intervals that carry the season")
  shiny::observe(session$sendCustomMessage("qv-downloads", !is.null(state$result)))
  nothing_yet <- function() {
    if (is.null(state$result)) {
      stop("nothing to download: no result yet (the Run step)", call. = FALSE)
    }
  }
  output$download_table <- shiny::downloadHandler("campaign.csv", function(file) {
    nothing_yet()
    write_campaign(state$result, file, unit = app_rate_unit(state$result_unit))
  })
  output$download_report <- shiny::downloadHandler("report.html", function(file) {
    nothing_yet()
    app_report(file, state$result, c(state$args, unit = state$result_unit),
               c(season()$value, "", app_footprint_note(state$result, state$read_back)),
               state$result_unit)
  })
  session$onSessionEnded(function() {
    p <- shiny::isolate(state$run)
    if (!is.null(p) && p$is_alive()) p$kill_tree()
  })
}

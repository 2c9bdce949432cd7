# Results as users pass them on: a campaign's table with its units, a CSV
# that says how it was made, and rates printed with their errors.

# The settings write_campaign()'s header names, in its words; any other
# setting of the table follows them.
header_settings <- c("engine", "seed", "n", "form", "estimator", "integrator")

# The unit of every column of a campaign's table that has one; the
# concentrations and rates are in the unit of the concentrations given
# (times m/s for the rates).
campaign_units <- c(
  start = "time", height = "m", fetch = "m", n = "trajectories",
  CQ = "s/m", CQ_se = "s/m", CQ_upper = "s/m", touchdowns = "count",
  ran_away = "trajectories",
  C = "concentration", C_se = "concentration",
  C_background = "concentration", C_background_se = "concentration",
  Q = "concentration m/s", Q_se = "concentration m/s",
  Q_se_total = "concentration m/s",
  Q_lower = "concentration m/s", Q_upper = "concentration m/s",
  Q_joint = "concentration m/s", Q_joint_se = "concentration m/s",
  Q_joint_se_total = "concentration m/s",
  Q_joint_lower = "concentration m/s", Q_joint_upper = "concentration m/s")

#' A campaign's table as a plain data frame
#'
#' The rows and columns of [campaign()]'s table with no class, and the
#' units of its columns in the attribute `"units"`: heights and fetch in
#' m, `CQ`, `CQ_se` and `CQ_upper` in s/m, the concentrations and their
#' errors in the unit they were given in, the rates `Q`, `Q_se`,
#' `Q_se_total`, `Q_lower`, `Q_upper` and the joint ones in that unit
#' times m/s (g/m2/s for concentrations in g/m3). The run's
#' settings are in the attribute `"settings"`.
#'
#' @param x A result of [campaign()].
#' @param ... Not used.
#' @return A data frame.
#' @export
as.data.frame.quorvane_campaign <- function(x, ...) {
  settings <- attr(x, "settings")
  out <- x
  class(out) <- "data.frame"
  attr(out, "catalogues") <- NULL
  attr(out, "units") <- campaign_units[intersect(names(campaign_units), names(out))]
  attr(out, "settings") <- settings
  out
}

#' Write a campaign's table to a CSV file
#'
#' Writes the table of [campaign()] as CSV, after comment lines (starting
#' with `#`) that say how it was made and what its columns are in: the
#' package's version, the engine, the seed, the trajectories per run, the
#' form of the threaded engine's closures, the C/Q estimator, the
#' integrator, and every column's unit. `utils::read.csv(file,
#' comment.char = "#")` reads it back.
#'
#' @param x A result of [campaign()].
#' @param file The path of the file to write.
#' @return `file`, invisibly.
#' @examples
#' iv <- field_trial$intervals[1:2, ]
#' res <- campaign(iv, field_trial$sensors, field_trial$source, n = 300,
#'                 engine = "threads", seed = 1)
#' f <- tempfile(fileext = ".csv")
#' write_campaign(res, f)
#' readLines(f, 4)
#' @export
write_campaign <- function(x, file) {
  if (!inherits(x, "quorvane_campaign")) {
    stop_input("x must be a result of campaign(), not ", show_value(x))
  }
  if (!is.character(file) || length(file) != 1 || is.na(file)) {
    stop_input("file must be the path of a file, not ", show_value(file))
  }
  table <- as.data.frame(x)
  s <- attr(table, "settings")
  units <- attr(table, "units")
  shown <- function(v) if (is.null(v) || length(v) == 0) "NA" else paste(v, collapse = "/")
  header <- c(
    paste0("# Quorvane ", package_version_text(), " campaign(): ",
           format(Sys.time(), "%Y-%m-%d %H:%M:%S %Z")),
    paste0("# engine ", shown(s$engine), "; seed ", shown(s$seed),
           "; n ", shown(s$n), " trajectories per run; form ", shown(s$form),
           "; estimator ", shown(s$estimator), "; integrator ",
           shown(s$integrator),
           # Any other setting of the runs, as the table holds it.
           paste0(vapply(setdiff(names(s), c(header_settings, "version")),
                         function(nm) paste0("; ", nm, " ", shown(s[[nm]])), ""),
                  collapse = "")),
    paste0("# units: ", paste(names(units), units, sep = " ", collapse = "; ")))
  if (!is.null(table$start)) table$start <- format(table$start, "%Y-%m-%d %H:%M:%S %z")
  attr(table, "units") <- NULL
  attr(table, "settings") <- NULL
  con <- file(file, "w")
  on.exit(close(con))
  writeLines(header, con)
  utils::write.csv(table, con, row.names = FALSE)
  invisible(file)
}

#' @export
print.quorvane_rate <- function(x, digits = 3, ...) {
  se <- attr(x, "se")
  cat("Emission rates per m2 (the concentration's unit times m/s: g/m2/s",
      "for g/m3), with one standard error:\n")
  sources <- if (is.null(names(x))) paste("source", seq_along(x)) else names(x)
  shown <- data.frame(source = sources, rate = signif(as.vector(x), digits),
                      se = if (is.null(se)) NA else signif(as.vector(se), digits))
  print(shown, row.names = FALSE)
  bg <- attr(x, "background")
  if (is.list(bg) && !is.null(bg$value)) {
    cat(sprintf("Background: %s (%s)\n", format(bg$value, digits = digits),
                if (is.null(bg$method)) "given" else bg$method))
  }
  invisible(x)
}

#' @export
print.quorvane_total <- function(x, digits = 3, ...) {
  se <- attr(x, "se")
  unit <- attr(x, "unit")
  shown <- function(v) format(signif(v, digits))
  level <- attr(x, "level")
  cat("Emission of each source as a whole", if (!is.null(se)) ", with one standard error",
      if (!is.null(level)) sprintf(" (random and shared parts) and the %g %% interval",
                                   100 * level), ":\n", sep = "")
  for (i in seq_along(x)) {
    extra <- if (!is.null(level)) {
      sprintf(" (%s random, %s shared); %s to %s", shown(attr(x, "se_random")[[i]]),
              shown(attr(x, "se_systematic")[[i]]), shown(attr(x, "lower")[[i]]),
              shown(attr(x, "upper")[[i]]))
    } else ""
    cat(sprintf("  %s: %s%s %s%s\n", names(x)[i], shown(x[[i]]),
                if (is.null(se)) "" else paste0(" +/- ", shown(se[[i]])), unit,
                extra))
  }
  invisible(x)
}

# Input checks shared by the user-facing functions: each failure says what
# was wrong and what is expected, before anything is drawn or run.

stop_input <- function(...) stop(paste0(...), call. = FALSE)

show_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.factor(x)) {
    return(paste0("a factor (levels are labels, not numbers: convert it with ",
                  "as.numeric(as.character(.)))"))
  }
  if (!is.atomic(x)) return(paste0("a ", class(x)[1]))
  if (length(x) != 1) return(paste0("a vector of length ", length(x)))
  format(x)
}

# Numbers, or only missing values (a logical NA vector, as NA alone is).
numbers_or_missing <- function(x) is.numeric(x) || (is.logical(x) && all(is.na(x)))

check_number <- function(x, name, finite = TRUE) {
  if (!is.numeric(x) || length(x) != 1 || is.na(x)) {
    stop_input(name, " must be a single number, not ", show_value(x))
  }
  if (finite && !is.finite(x)) {
    stop_input(name, " must be finite, not ", format(x))
  }
  invisible(x)
}

# A probability strictly between 0 and 1, such as an interval's level.
check_level <- function(x, name = "level") {
  check_number(x, name)
  if (!(x > 0 && x < 1)) {
    stop_input(name, " is a probability between 0 and 1 (0.95 for 95 %), not ",
               format(x))
  }
  invisible(x)
}

check_positive <- function(x, name) {
  check_number(x, name)
  if (x <= 0) stop_input(name, " must be positive, not ", format(x))
  invisible(x)
}

check_count <- function(x, name) {
  check_number(x, name)
  if (x < 1 || x != round(x) || x > .Machine$integer.max) {
    stop_input(name, " must be a positive whole number, not ", format(x))
  }
  invisible(x)
}

check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) {
    stop_input(name, " must be TRUE or FALSE, not ", show_value(x))
  }
  invisible(x)
}

# One of the choices an argument's default lists, as match.arg() takes it
# (the default means its first choice; an unambiguous abbreviation is
# accepted), with a message that names the argument. By default the
# choices and the name are those of the calling function's argument.
match_choice <- function(arg, choices = NULL, name = NULL) {
  if (is.null(name)) name <- deparse(substitute(arg))
  if (is.null(choices)) choices <- eval(formals(sys.function(sys.parent()))[[name]])
  if (identical(arg, choices)) return(choices[1])
  i <- if (is.character(arg) && length(arg) == 1 && !is.na(arg) && nzchar(arg)) {
    pmatch(arg, choices)
  } else NA
  if (is.na(i)) {
    stop_input(name, " must be one of ", paste0("\"", choices, "\"", collapse = ", "),
               ", not ", if (is.character(arg) && length(arg) == 1 && !is.na(arg))
                 paste0("\"", arg, "\"") else show_value(arg))
  }
  choices[i]
}

# The inputs of one run (one catalogue), as touchdowns() takes them: each
# input by its row of run_inputs (in the table's order; the choices are
# matched by touchdowns()), then what depends on several, then n.
check_run_inputs <- function(p) {
  for (r in which(run_inputs$check != "choice")) {
    name <- run_inputs$name[r]
    check_number(p[[name]], name, finite = run_inputs$check[r] != "nonzero")
    fault <- run_input_faults(name, p[[name]])
    if (!is.na(fault)) stop_input(fault)
  }
  top <- module_facts()$domainTop
  if (p$height <= p$z0 || p$height >= top) {
    stop_input("height must lie above z0 (", format(p$z0), " m) and below ",
               format(top), " m, not ", format(p$height))
  }
  check_sigma_product(p$su_ustar * p$sw_ustar)
  check_count(p$n, "n")
  invisible(p)
}

# The u-w covariance matrix of sigma ratios whose product is `product`
# must have a positive determinant: what is wrong, a message per value
# (NA where nothing is); show formats a value.
sigma_product_faults <- function(product, show = format) {
  ifelse(product <= 1,
         paste0("su_ustar * sw_ustar must exceed 1 so that the u-w ",
                "covariance matrix has a positive determinant, not ",
                vapply(product, show, "")),
         NA_character_)
}

check_sigma_product <- function(product) {
  fault <- sigma_product_faults(product)
  if (!is.na(fault)) stop_input(fault)
}

# A seed of the threaded engine's streams: a whole number that a double
# holds exactly (campaign() asks for at most `largest`).
check_seed <- function(seed, largest = 2^53 - 1) {
  check_number(seed, "seed")
  if (seed < 0 || seed > largest || seed != round(seed)) {
    stop_input("seed must be a whole number from 0 to ",
               format(largest, scientific = FALSE), ", not ", format(seed))
  }
  invisible(seed)
}

# Bytes of memory the system can still give, where it says (Linux);
# otherwise Inf.
available_memory <- function() {
  info <- tryCatch(readLines("/proc/meminfo"), error = function(e) character(),
                   warning = function(w) character())
  line <- grep("^MemAvailable:", info, value = TRUE)
  if (length(line) != 1) return(Inf)
  as.numeric(gsub("[^0-9]", "", line)) * 1024
}

# Refuses work whose known allocations alone exceed what is available.
check_memory <- function(bytes, what, advice) {
  avail <- available_memory()
  if (bytes > avail) {
    stop_input(what, " need ", format_bytes(bytes), ", more than the ",
               format_bytes(avail), " this machine has available: ", advice)
  }
  invisible(bytes)
}

format_bytes <- function(b) {
  units <- c("bytes", "kB", "MB", "GB", "TB")
  i <- max(1, min(length(units), floor(log(max(b, 1), 1000)) + 1))
  paste(format(b / 1000^(i - 1), digits = 3), units[i])
}

# Stops unless a file can be written in dir, before any work is done.
check_writable <- function(dir, what) {
  probe <- tempfile(pattern = "write-test-", tmpdir = dir)
  ok <- tryCatch(file.create(probe, showWarnings = FALSE),
                 error = function(e) FALSE)
  unlink(probe)
  if (!isTRUE(ok)) stop_input(what, ": cannot write in the directory ", dir)
  invisible(dir)
}

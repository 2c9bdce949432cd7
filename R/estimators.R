# The estimators of C/Q and the threaded engine's lateral modes that
# serve them: one table from an estimator to the compiled mode.

# The estimators of C/Q: "lateral" (each touchdown's cross-wind position as
# its Gaussian) and "indicator" (its sampled y in or out).
cq_estimators <- c("lateral", "indicator")

# How the threaded engine treats the lateral velocity (`mode`, as
# touchdowns() names it; `code`, as the compiled entry point numbers it),
# and the estimators a catalogue of each mode serves: "sampled" as the
# exact engine does (v and y sampled), "both" sampled and also followed as
# a Gaussian given the path (a column of each touchdown's sy), "spread"
# followed as a Gaussian alone (v not integrated: no sampled y, two
# deviates a step instead of three). The one table from an estimator to
# the compiled mode: a campaign runs the mode that serves its estimator
# alone (estimator_mode()).
lateral_modes <- data.frame(
  mode = c("sampled", "both", "spread"), code = 0:2,
  indicator = c(TRUE, TRUE, FALSE), lateral = c(FALSE, TRUE, TRUE),
  stringsAsFactors = FALSE)

# The lateral mode whose catalogues serve `estimator` and no other: the
# cheapest that gives it.
estimator_mode <- function(estimator) {
  alone <- rowSums(lateral_modes[cq_estimators]) == 1
  lateral_modes$mode[alone & lateral_modes[[estimator]]]
}

# The compiled code of a lateral mode.
lateral_code <- function(mode) lateral_modes$code[match(mode, lateral_modes$mode)]

# An estimator as a caller names it: one of cq_estimators; NULL stays NULL
# (the caller's default). `default` says what NULL means in the message.
check_estimator <- function(estimator, default) {
  if (is.null(estimator)) return(NULL)
  if (!is.character(estimator) || length(estimator) != 1 ||
      !estimator %in% cq_estimators) {
    stop_input("estimator must be ", paste0("\"", cq_estimators, "\"",
                                            collapse = " or "),
               if (!is.null(default)) paste0(" (or NULL ", default, ")"),
               ", not ", show_value(estimator))
  }
  estimator
}

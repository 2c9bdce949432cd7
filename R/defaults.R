# A run's inputs from those given (named), the model's defaults
# (model_defaults, R/schemas.R) for the others that have one.
default_inputs <- function(...) {
  given <- list(...)
  c(given, model_defaults[setdiff(names(model_defaults), names(given))])
}

# The model's defaults, stated once. Every exported function that takes
# one of these inputs writes the same value as its default (a test holds
# each function's formals to this list), so its usage and help show the
# value, editors find the function where it is defined, and no two
# functions can drift apart.
#   su_ustar, sv_ustar, sw_ustar  sigma_u, sigma_v, sigma_w over u* in
#                                 neutral air (typical of flat terrain)
#   kappa                         von Karman's constant
#   C0                            the Kolmogorov constant of the
#                                 Lagrangian structure function
#   step_fraction                 the time step over the Lagrangian time
#                                 scale
model_defaults <- list(su_ustar = 2.5, sv_ustar = 2, sw_ustar = 1.25,
                       kappa = 0.4, C0 = 3.1, step_fraction = 0.025)

# A run's inputs from those given (named), the model's defaults for the
# others that have one.
default_inputs <- function(...) {
  given <- list(...)
  c(given, model_defaults[setdiff(names(model_defaults), names(given))])
}

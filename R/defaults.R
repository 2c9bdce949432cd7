# The model's defaults, stated once. Every exported function that takes
# one of these inputs gets its default from here (with_model_defaults()),
# so its usage and help show the value and no two can drift apart.
#   su_ustar, sv_ustar, sw_ustar  sigma_u, sigma_v, sigma_w over u* in
#                                 neutral air (typical of flat terrain)
#   kappa                         von Karman's constant
#   C0                            the Kolmogorov constant of the
#                                 Lagrangian structure function
#   step_fraction                 the time step over the Lagrangian time
#                                 scale
model_defaults <- list(su_ustar = 2.5, sv_ustar = 2.0, sw_ustar = 1.25,
                       kappa = 0.4, C0 = 3.1, step_fraction = 0.025)

# f with the defaults of model_defaults for those of its arguments that
# have one there; its other arguments as they are.
with_model_defaults <- function(f) {
  given <- intersect(names(formals(f)), names(model_defaults))
  formals(f)[given] <- model_defaults[given]
  f
}

\name{Quorvane-package}
\alias{Quorvane-package}
\alias{Quorvane}
\docType{package}
\title{Backward Lagrangian Stochastic Dispersion in the Surface Layer}
\description{
Backward Lagrangian stochastic trajectories in the atmospheric surface layer
(Monin-Obukhov similarity, Thomson's 1987 well-mixed Langevin model) for
inverse-dispersion emission estimates. \code{\link{touchdowns}} runs one
measurement interval; \code{\link{concentration_per_emission}} turns its
touchdown catalogue into C/Q for sensors and source areas on the map;
\code{\link{emission_rate}} solves for the emission rates; and
\code{\link{plot_footprint}} shows where the measured gas comes from.

The compiled entry points \code{Quorvane_csFs}, \code{Quorvane_csFi},
\code{Quorvane_csFsRK4} and \code{Quorvane_csFiRK4} (stable or unstable
stratification, Euler or Runge-Kutta integration) can also be called
directly through \code{.Call(..., PACKAGE = "Quorvane")} with fourteen
arguments: \code{uRelease}, \code{vRelease}, \code{wRelease}, \code{zRelease},
\code{uStar}, \code{invL}, \code{z0}, \code{sigmaWRatio}, \code{sigmaURatio},
\code{sigmaVRatio}, \code{kappa}, \code{c0}, \code{stepFraction} and
\code{fetchLimit}.
}
\seealso{\code{\link{field_trial}} for a worked example.}
\keyword{package}

#' Backward Lagrangian Stochastic Dispersion in the Surface Layer
#'
#' Backward Lagrangian stochastic trajectories in the atmospheric surface
#' layer (Monin-Obukhov similarity, Thomson's 1987 well-mixed Langevin
#' model) for inverse-dispersion emission estimates. [touchdowns()] runs
#' one measurement interval; [concentration_per_emission()] turns its
#' touchdown catalogue into C/Q for sensors and source areas on the map;
#' [emission_rate()] solves for the emission rates; [campaign()] does all
#' of it for many intervals; and [plot_footprint()] shows where the
#' measured gas comes from.
#'
#' The compiled entry points `Quorvane_csFs`, `Quorvane_csFi`,
#' `Quorvane_csFsRK4` and `Quorvane_csFiRK4` (stable or unstable
#' stratification, Euler or Runge-Kutta integration) can also be called
#' directly through `.Call(..., PACKAGE = "Quorvane")` with fourteen
#' arguments: `uRelease`, `vRelease`, `wRelease`, `zRelease`, `uStar`,
#' `invL`, `z0`, `sigmaWRatio`, `sigmaURatio`, `sigmaVRatio`, `kappa`,
#' `c0`, `stepFraction` and `fetchLimit`. Each returns the touchdown
#' catalogue as a list of the five columns `Traj_IDOut`, `TimeOut`, `xOut`,
#' `yOut` and `wTDOut`, with no attribute but their names. A call runs to
#' completion; the R functions run them over slices so that they can be
#' interrupted.
#'
#' @seealso [field_trial] for a worked example.
#' @keywords internal
#' @useDynLib Quorvane
#' @importFrom Rcpp evalCpp
#' @importFrom cli cli_progress_bar
#' @importFrom grDevices hcl.colors
"_PACKAGE"

# The package's version as text (results keys, a written table's header).
package_version_text <- function() {
  as.character(utils::packageVersion("Quorvane"))
}

\name{touchdowns}
\alias{touchdowns}
\alias{print.quorvane_touchdowns}
\alias{summary.quorvane_touchdowns}
\alias{print.summary.quorvane_touchdowns}
\title{Touchdown catalogue of one measurement interval}
\description{
Releases \code{n} backward trajectories from a sensor at \code{height} and
returns every crossing of the roughness height \code{z0}. Release
velocities are drawn from the model's own Gaussian at the release height:
the mean wind, the velocity variances and the u-w covariance
\code{-ustar^2} of the compiled closure the trajectories are integrated
with. The stable routine is used for \code{1/L >= 0}, the unstable one for
\code{1/L < 0}. The result is reproducible from \code{\link{set.seed}}.
}
\usage{
touchdowns(height, ustar, L, z0, su_ustar = 2.5, sv_ustar = 2.0,
           sw_ustar = 1.25, n = 50000, kappa = 0.4, C0 = 3.1,
           step_fraction = 0.025, fetch = 500,
           integrator = c("rk4", "euler"), progress = FALSE)

\method{print}{quorvane_touchdowns}(x, ...)
\method{summary}{quorvane_touchdowns}(object, ...)
}
\arguments{
  \item{height}{release (sensor) height above ground, m; above \code{z0} and below 1000 m.}
  \item{ustar}{friction velocity, m/s.}
  \item{L}{Obukhov length, m; \code{Inf} for neutral stratification.}
  \item{z0}{roughness length, m.}
  \item{su_ustar, sv_ustar, sw_ustar}{standard deviations of u, v and w over
    \code{ustar}; in unstable air \code{sw_ustar} is the neutral value,
    scaled with height by the closure. \code{su_ustar * sw_ustar} must
    exceed 1.}
  \item{n}{number of trajectories.}
  \item{kappa}{von Karman constant.}
  \item{C0}{Kolmogorov constant of the Lagrangian structure function; 3.1
    with \code{sw_ustar = 1.25} gives a neutral turbulent Schmidt number
    near 0.64.}
  \item{step_fraction}{time step as a fraction of the Lagrangian time
    scale, in (0, 1].}
  \item{fetch}{upwind distance at which trajectories end, m.}
  \item{integrator}{\code{"rk4"} (fourth-order Runge-Kutta) or \code{"euler"}.}
  \item{progress}{show the compiled module's progress lines.}
  \item{x, object}{a catalogue from \code{touchdowns}.}
  \item{...}{passed on to the default methods.}
}
\value{
A data frame of class \code{quorvane_touchdowns}, one row per touchdown:
\code{Traj_IDOut} (0-based trajectory index), \code{TimeOut} (s, negative:
backward in time), \code{xOut}, \code{yOut} (m, wind-aligned: x along the
mean wind, so touchdowns lie at negative x) and \code{wTDOut} (vertical
velocity at the touchdown, m/s). The inputs are kept in the attribute
\code{"inputs"} and the compiled routine's name in \code{"routine"}.
}
\examples{
set.seed(1)
td <- touchdowns(height = 2, ustar = 0.3, L = -50, z0 = 0.02, n = 500,
                 fetch = 50)
td
summary(td)
}

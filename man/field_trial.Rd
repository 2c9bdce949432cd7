\name{field_trial}
\alias{field_trial}
\docType{data}
\title{A synthetic field trial}
\description{
A 20 m x 20 m source emitting 40 ug/m2/s, a point sensor 40 m and an
open-path line sensor 30 m downwind of it, and four 15-minute intervals.
The "measured" concentrations were made with the model itself (C/Q from
50000 trajectories times the true rate, plus background and 2 percent
noise), so an estimate should come back near 40.
}
\usage{field_trial}
\format{
A list of
\describe{
  \item{source}{data frame of the source's vertices, \code{x} and \code{y} (m).}
  \item{sensors}{list of a point sensor (2 m) and a line sensor (1.5 m).}
  \item{intervals}{data frame, one row per interval: \code{start},
    \code{ustar} (m/s), \code{L} (m), \code{z0} (m), \code{wind_direction}
    (degrees from north), \code{C_background}, \code{C_point} and
    \code{C_line} (ug/m3).}
  \item{emission}{the true emission rate, ug/m2/s.}
}
}
\examples{
iv <- field_trial$intervals[1, ]
set.seed(1)
td <- touchdowns(2, iv$ustar, iv$L, iv$z0, n = 2000, fetch = 120)
cq <- concentration_per_emission(td, field_trial$sensors$point,
                                 field_trial$source, iv$wind_direction)
emission_rate(iv$C_point, iv$C_background, cq)
}
\keyword{datasets}

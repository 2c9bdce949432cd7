# A stable release of 5000 backward trajectories from a sensor at 2 m over
# short grass, through the compiled entry point itself.
library(Quorvane)

n <- 5000
zRelease <- 2; uStar <- 0.3; invL <- 1 / 50; z0 <- 0.02
sigmaURatio <- 2.5; sigmaVRatio <- 2.0; sigmaWRatio <- 1.25
kappa <- 0.4; c0 <- 4.44; stepFraction <- 0.025; fetchLimit <- 100

# Release velocities from the model's Gaussian at 2 m: mean wind, velocity
# variances and the u-w covariance -uStar^2 of the compiled closure.
s <- flow_statistics(zRelease, uStar, 1 / invL, z0, su_ustar = sigmaURatio,
                     sv_ustar = sigmaVRatio, sw_ustar = sigmaWRatio,
                     kappa = kappa, C0 = c0)
set.seed(2026)
rho <- s$covUW / sqrt(s$sigmaU2 * s$sigmaW2)
xiU <- rnorm(n); xiW <- rnorm(n)
uRelease <- s$U + sqrt(s$sigmaU2) * xiU
wRelease <- sqrt(s$sigmaW2) * (rho * xiU + sqrt(1 - rho^2) * xiW)
vRelease <- sqrt(s$sigmaV2) * rnorm(n)

cat("Stable Euler run: N =", n, "trajectories from", zRelease, "m,",
    "L =", 1 / invL, "m, fetch", fetchLimit, "m\n")
td <- .Call("Quorvane_csFs", uRelease, vRelease, wRelease, zRelease, uStar,
            invL, z0, sigmaWRatio, sigmaURatio, sigmaVRatio, kappa, c0,
            stepFraction, fetchLimit, PACKAGE = "Quorvane")

cat("\nTouchdowns:", length(td$xOut), "from",
    length(unique(td$Traj_IDOut)), "of", n, "trajectories\n")
print(summary(as.data.frame(td)[, c("TimeOut", "xOut", "yOut", "wTDOut")]))
# Concentration per emission rate of a 20 m x 20 m source just upwind.
inside <- td$xOut < 0 & td$xOut > -20 & abs(td$yOut) < 10
cat("\nC/Q of a 20 m x 20 m source 0-20 m upwind:",
    format(2 / n * sum(1 / td$wTDOut[inside]), digits = 4), "s/m\n")

# An independent R transcription of the model, step by step, used to check
# the compiled routines bit for bit and their consumption of R's generator.
# Each formula keeps its operand grouping; R's doubles, log, sqrt, atan and
# `^` (pow) round as the compiled code does.

ref_stable_closure <- function(s) {
  cl <- new.env()
  with(s, {
    cl$z0 <- z0
    cl$uStar2 <- uStar * uStar
    cl$sigmaU2 <- (sigmaURatio * sigmaURatio) * cl$uStar2
    cl$sigmaW2 <- cl$uStar2 * (sigmaWRatio * sigmaWRatio)
    cl$sigmaV2 <- (sigmaVRatio * sigmaVRatio) * cl$uStar2
    cl$halfInvSigmaV2 <- 0.5 / ((sigmaVRatio * sigmaVRatio) * cl$uStar2)
    cl$halfInvDet <- 0.5 / (cl$sigmaU2 * cl$sigmaW2 - cl$uStar2 * cl$uStar2)
    cl$uStarOverKappa <- uStar / kappa
    cl$c0UStar3OverKappa <- (cl$uStar2 * c0) * cl$uStarOverKappa
    cl$stableSlope <- invL * 4.8
    cl$stableOffset <- (z0 * 4.8) * invL
    cl$noiseScale <- sqrt(cl$sigmaW2 * (2 * stepFraction))
    cl$dtNumerator <- -(cl$sigmaW2 * (2 * stepFraction))
    cl$U <- function(z)
      (log(z / z0) + cl$stableSlope * z - cl$stableOffset) * cl$uStarOverKappa
    cl$dUdz <- function(z) (1 / z + cl$stableSlope) * cl$uStarOverKappa
    cl$c0Eps <- function(z) (5 * invL + 1 / z) * cl$c0UStar3OverKappa
    cl$dt <- function(z) cl$dtNumerator / cl$c0Eps(z)
    cl$sigmaW2At <- function(z) cl$sigmaW2
  })
  # Runge-Kutta stage: dt_s, drifts and the per-call noise amplitude.
  cl$stage <- function(z, u, v, w) {
    U <- cl$U(z); ce <- cl$c0Eps(z)
    list(dt = cl$dt(z),
         driftU = (cl$sigmaW2 * (u - U) + cl$uStar2 * w) *
           (cl$halfInvDet * ce) + cl$dUdz(z) * w,
         driftV = ce * v * cl$halfInvSigmaV2,
         driftW = cl$halfInvDet * ce * (cl$uStar2 * (u - U) + cl$sigmaU2 * w),
         noiseScale = cl$noiseScale)
  }
  cl$euler <- function(z, u, v, w, xi) {
    Uz <- cl$U(z); ce <- cl$c0Eps(z); dt <- cl$dtNumerator / ce
    u_new <- u + dt * ((cl$sigmaW2 * (u - Uz) + cl$uStar2 * w) *
                         (cl$halfInvDet * ce) +
                         (1 / z + cl$stableSlope) * cl$uStarOverKappa * w) +
      cl$noiseScale * xi[1]
    v_new <- v + (ce * v * cl$halfInvSigmaV2 * dt + cl$noiseScale * xi[2])
    w_new <- w + dt * (cl$halfInvDet * ce *
                         (cl$uStar2 * (u_new - Uz) + cl$sigmaU2 * w)) +
      cl$noiseScale * xi[3]
    list(u_new = u_new, v_new = v_new, w_new = w_new, dx = u_new * dt,
         dy = v_new * dt, dz = w_new * dt, dt = dt, Uz = Uz)
  }
  cl
}

ref_unstable_closure <- function(s) {
  cl <- new.env()
  with(s, {
    cl$z0 <- z0
    cl$uStar2 <- uStar * uStar
    cl$uStar4 <- cl$uStar2 * cl$uStar2
    cl$sigmaU2 <- (sigmaURatio * sigmaURatio) * cl$uStar2
    cl$sigmaV2 <- cl$uStar2 * (sigmaVRatio * sigmaVRatio)
    cl$halfInvSigmaV2 <- 0.5 / (cl$uStar2 * (sigmaVRatio * sigmaVRatio))
    cl$sigmaWRatio2 <- sigmaWRatio * sigmaWRatio
    cl$sigmaWRatio4 <- cl$sigmaWRatio2 * cl$sigmaWRatio2
    cl$uStarOverKappa <- uStar / kappa
    cl$c0UStar3OverKappa <- cl$uStarOverKappa * (cl$uStar2 * c0)
    cl$twoStepFraction <- stepFraction + stepFraction
    cl$negTwoStepFraction <- -cl$twoStepFraction
    # Every height function at z.
    cl$at <- function(z) {
      zL <- z * invL
      root16 <- sqrt(1 - zL * 16)
      lin3 <- 1 - zL * 3
      quart6 <- sqrt(sqrt(1 - zL * 6))
      xM <- sqrt(root16)
      psiCorr <- ((atan(xM) + atan(xM)) +
                    log((8 / (((xM + xM) + 1) + root16)) / (root16 + 1))) -
        1.5707963267948966
      phiW <- lin3^0.3333333333333333
      sigmaW2 <- ((cl$uStar2 * phiW) * phiW) * cl$sigmaWRatio2
      c0Eps <- ((((lin3 * cl$sigmaWRatio4) + (1 / phiW)) /
                   ((cl$sigmaWRatio4 + 1) * quart6)) * cl$c0UStar3OverKappa) / z
      list(psiCorr = psiCorr,
           U = ((log(z / z0) + psiCorr) - cl$psiCorr0) * cl$uStarOverKappa,
           dUdz = (cl$uStarOverKappa / z) / xM,
           sigmaW2 = sigmaW2,
           dSigmaW2dz = (((-2 * invL) / phiW) * cl$sigmaWRatio2) * cl$uStar2,
           halfInvDet = 0.5 / ((cl$sigmaU2 * sigmaW2) - cl$uStar4),
           c0Eps = c0Eps,
           dt = (cl$negTwoStepFraction * sigmaW2) / c0Eps,
           noiseScale = sqrt(cl$twoStepFraction * sigmaW2))
    }
    cl$psiCorr0 <- 0
    cl$psiCorr0 <- cl$at(z0)$psiCorr
  })
  cl$U <- function(z) cl$at(z)$U
  cl$sigmaW2At <- function(z) cl$at(z)$sigmaW2
  drifts <- function(h, u, w, uPrime) with(h, list(
    driftU = (((sigmaW2 * (u - U)) + (cl$uStar2 * w)) * (halfInvDet * c0Eps)) +
      (dUdz * w),
    driftW = ((halfInvDet * c0Eps) * ((uPrime * cl$uStar2) + (cl$sigmaU2 * w))) +
      (((halfInvDet * (((uPrime * cl$uStar2) * w) + ((cl$sigmaU2 * w) * w))) +
          0.5) * dSigmaW2dz)))
  cl$stage <- function(z, u, v, w) {
    h <- cl$at(z)
    d <- drifts(h, u, w, u - h$U)
    list(dt = h$dt, driftU = d$driftU,
         driftV = (h$c0Eps * v) * cl$halfInvSigmaV2, driftW = d$driftW,
         noiseScale = sqrt(h$dt * (-h$c0Eps)))
  }
  cl$euler <- function(z, u, v, w, xi) {
    h <- cl$at(z); dt <- h$dt; ns <- h$noiseScale
    u_new <- ((drifts(h, u, w, 0)$driftU * dt) + (xi[1] * ns)) + u
    v_new <- v + ((((h$c0Eps * v) * cl$halfInvSigmaV2) * dt) + (xi[2] * ns))
    w_new <- ((drifts(h, u, w, u_new - h$U)$driftW * dt) + (ns * xi[3])) + w
    list(u_new = u_new, v_new = v_new, w_new = w_new, dx = u_new * dt,
         dy = v_new * dt, dz = w_new * dt, dt = dt, Uz = h$U)
  }
  cl
}

# The four-stage scheme over a closure's stage().
ref_rk4 <- function(cl, z, u, v, w, xi) {
  z0 <- cl$z0
  st <- function(zs, us, vs, ws) {
    r <- cl$stage(zs, us, vs, ws)
    list(dt = r$dt,
         ku = r$dt * r$driftU + r$noiseScale * xi[1],
         kv = r$dt * r$driftV + r$noiseScale * xi[2],
         kw = r$dt * r$driftW + r$noiseScale * xi[3],
         dx = r$dt * us, dy = r$dt * vs, dz = r$dt * ws)
  }
  s1 <- st(z, u, v, w)
  s2 <- st(z0 + abs(z + 0.5 * (s1$dt * w) - z0),
           u + 0.5 * s1$ku, v + 0.5 * s1$kv, w + 0.5 * s1$kw)
  s3 <- st(z0 + abs(z + 0.5 * (s2$dt * (w + 0.5 * s1$kw)) - z0),
           u + 0.5 * s2$ku, v + 0.5 * s2$kv, w + 0.5 * s2$kw)
  s4 <- st(z0 + abs(z + s3$dt * (w + 0.5 * s2$kw) - z0),
           u + s3$ku, v + s3$kv, w + s3$kw)
  wm <- function(f) ((s2[[f]] + s3[[f]]) + (s2[[f]] + s3[[f]]) + s1[[f]] +
                       s4[[f]]) / 6
  list(u_new = u + wm("ku"), v_new = v + wm("kv"), w_new = w + wm("kw"),
       dx = wm("dx"), dy = wm("dy"), dz = wm("dz"), dt = wm("dt"))
}

# The transcription of a routine's regime and integrator.
ref_variant <- function(routine) {
  v <- variant_of(routine)
  list(closure = switch(v$regime, stable = ref_stable_closure,
                        unstable = ref_unstable_closure),
       rk4 = v$integrator == "rk4")
}

# The range a trajectory may keep to: |v| and |w| below 100 times the
# larger standard deviation of v and w at the domain top, x below 10
# fetches downwind (at least 1000 m). `larger` picks as C++'s std::max
# does: the first unless the second is larger, so a NaN second is passed
# over.
ref_bounds <- function(cl, fetch) {
  larger <- function(a, b) if (isTRUE(a < b)) b else a
  list(speed = 100 * sqrt(larger(cl$sigmaV2, cl$sigmaW2At(1000))),
       downwind = larger(1000, 10 * fetch))
}

# The whole call: catalogue, step count of every trajectory, the
# trajectories that left the range of ref_bounds() and the progress
# lines. Draws from R's generator as the compiled driver does. A
# trajectory outside the range ends there, and the touchdown of the step
# that left it is not recorded. rule = "FinalVelocity" forces that
# touchdown rule on any routine.
ref_run <- function(routine, uRelease, vRelease, wRelease, s,
                    rule = NULL) {
  variant <- ref_variant(routine)
  step_average <- if (is.null(rule)) variant$rk4 else rule == "StepAverage"
  cl <- variant$closure(s)
  z0 <- s$z0
  n <- length(uRelease)
  b <- ref_bounds(cl, s$fetchLimit)
  within <- function() isTRUE(abs(w) < b$speed && abs(v) < b$speed && x < b$downwind)
  id <- integer(); tt <- xx <- yy <- ww <- numeric()
  steps <- integer(n)
  away <- integer()
  interval <- n %/% 10
  progress <- integer()
  for (k in seq_len(n) - 1L) {
    x <- 0; y <- 0; z <- s$zRelease; t <- 0
    u <- uRelease[k + 1]; v <- vRelease[k + 1]; w <- wRelease[k + 1]
    block <- stats::rnorm(1003); cursor <- 0
    while (isTRUE(z < 1000 && x > -s$fetchLimit) && within()) {
      xi <- block[cursor + 1:3]
      cursor <- cursor + 3
      if (cursor > 999) { block <- stats::rnorm(1003); cursor <- 0 }
      steps[k + 1] <- steps[k + 1] + 1L
      r <- if (variant$rk4) ref_rk4(cl, z, u, v, w, xi) else cl$euler(z, u, v, w, xi)
      if (is.null(r$Uz)) r$Uz <- cl$U(z)
      u <- r$u_new; v <- r$v_new; w <- r$w_new
      if (isTRUE(z0 > z + r$dz)) {
        frac <- (z0 - z) / r$dz
        x <- x + r$dx * frac; y <- y + r$dy * frac; t <- t + r$dt * frac
        row <- list(t = t, x = x, y = y,
                    w = if (step_average) r$dz / r$dt else r$w_new)
        v <- -r$v_new; w <- -r$w_new
        y <- y - r$dy * (1 - frac)
        z <- z + (2 * (z0 - z) - r$dz)
        t <- t + r$dt * (1 - frac)
        if (step_average) {
          Ur <- cl$U(z)
          u <- 2 * Ur - r$u_new
          x <- x + (2 * Ur - r$dx / r$dt) * (r$dt * (1 - frac))
        } else {
          u <- 2 * r$Uz - r$u_new
          x <- x + (u * r$dt) * (1 - frac)
        }
        if (within()) {
          id <- c(id, k); tt <- c(tt, row$t); xx <- c(xx, row$x)
          yy <- c(yy, row$y); ww <- c(ww, row$w)
        }
      } else {
        x <- x + r$dx; y <- y + r$dy; t <- t + r$dt; z <- z + r$dz
      }
    }
    if (!within()) away <- c(away, k)
    if (interval > 0 && k %% interval == 0) {
      progress <- c(progress, (k * 10L) %/% interval)
    }
  }
  list(catalogue = list(Traj_IDOut = id, TimeOut = tt, xOut = xx, yOut = yy,
                        wTDOut = ww),
       steps = steps, away = away, progress = progress)
}

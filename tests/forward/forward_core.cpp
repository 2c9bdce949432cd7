// Forward Lagrangian stochastic model of a crosswind-uniform surface
// source in the atmospheric surface layer, written as an independent
// truth for the backward engine's tests. C++ with a C-linked .Call
// interface; it uses no header or routine of the package.
//
// State of a particle: along-wind position x, height z, the along-wind
// velocity fluctuation up = u - U(z) and the vertical velocity w. The
// velocity pair (up, w) is Gaussian with variances su^2, sw(z)^2 and
// covariance -ustar^2 (Thomson 1987, J. Fluid Mech. 180:529, the
// well-mixed drift for a Gaussian inhomogeneous flow). Following up rather
// than u removes the w dU/dz term of the u equation:
//   d up = -(C0 eps / 2) (l_uu up + l_uw w) dt                + sqrt(C0 eps dt) xi_u
//   d w  = -(C0 eps / 2) (l_wu up + l_ww w) dt
//          + (1/2) dsw2/dz [1 + w (l_wu up + l_ww w)] dt      + sqrt(C0 eps dt) xi_w
//   dx = (U(z) + up) dt,   dz = w dt
// with l = inverse of the covariance matrix. Euler step, w and up updated
// first, then the positions with the new velocities.
//
// Ground at z0: a particle stepping below z0 is brought back by mirror
// reflection of its height; w changes sign and up keeps its part
// independent of w (up -> up - 2 (cov_uw / sw^2) w), which maps the
// incident Gaussian flux onto the outgoing one. With deposition the
// particle's weight is multiplied at each ground contact by the reflection
// probability R = (1 - A) / (1 + A), A = vd sqrt(pi / 2) / sw(z0)
// (Wilson, Ferrandino & Thurtell 1989, Agric. For. Meteorol. 47:139).
//
// The weight never ends a path, so runs that differ only in vd follow
// the same paths (common random numbers).
//
// Sampling: every crossing of the height zs at an along-wind distance in
// [xa, xb] from the release adds weight / |w| to the particle's sum; the
// mean of the sums over the particles is C/Q of a strip source covering
// [-xb, -xa] upwind of the sensor.
#include <R.h>
#include <Rinternals.h>
#include <math.h>
#include <stdint.h>

typedef struct { uint64_t s[4]; } rng_t;

static inline uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
static uint64_t splitmix(uint64_t *x) {
  uint64_t z = (*x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}
static inline uint64_t next64(rng_t *r) {  // xoshiro256**
  uint64_t *s = r->s;
  uint64_t res = rotl(s[1] * 5, 7) * 9, t = s[1] << 17;
  s[2] ^= s[0]; s[3] ^= s[1]; s[1] ^= s[2]; s[0] ^= s[3];
  s[2] ^= t; s[3] = rotl(s[3], 45);
  return res;
}
static inline double unif(rng_t *r) {  // (0, 1)
  return ((next64(r) >> 11) + 0.5) * (1.0 / 9007199254740992.0);
}
// Two standard normals (Marsaglia's polar method).
static inline void gauss2(rng_t *r, double *a, double *b) {
  double x, y, q;
  do { x = 2 * unif(r) - 1; y = 2 * unif(r) - 1; q = x * x + y * y; }
  while (q >= 1 || q == 0);
  double f = sqrt(-2 * log(q) / q);
  *a = x * f; *b = y * f;
}

typedef struct {
  double ustar, invL, z0, su2, sw, kappa, C0, uw;  // uw = -ustar^2
  int unstable;
  double psi0;
} flow_t;

// psi-like correction of the unstable wind profile: minus the
// Businger-Dyer stability function psi_m(z / L).
static double unstable_corr(double z, double invL) {
  double x = sqrt(sqrt(1 - 16 * z * invL));
  return 2 * atan(x) - M_PI / 2 - log((1 + x) * (1 + x) * (1 + x * x) / 8);
}

// Mean wind, sw^2, its derivative and C0 * eps at z.
static inline void at(const flow_t *f, double z, double *U, double *sw2,
                      double *dsw2, double *c0eps) {
  double us = f->ustar, k = f->kappa;
  if (!f->unstable) {
    *U = us / k * (log(z / f->z0) + 4.8 * (z - f->z0) * f->invL);
    *sw2 = f->sw * f->sw * us * us;
    *dsw2 = 0;
    *c0eps = f->C0 * us * us * us / (k * z) * (1 + 5 * z * f->invL);
  } else {
    double zl = z * f->invL;
    double phi = cbrt(1 - 3 * zl);             // sigma_w / (sw ustar)
    double s4 = f->sw * f->sw * f->sw * f->sw;
    *U = us / k * (log(z / f->z0) + unstable_corr(z, f->invL) - f->psi0);
    *sw2 = f->sw * f->sw * us * us * phi * phi;
    *dsw2 = f->sw * f->sw * us * us * (-2 * f->invL) / phi;
    *c0eps = f->C0 * us * us * us / (k * z) *
      (s4 * phi * phi * phi + 1 / phi) / ((1 + s4) * sqrt(sqrt(1 - 6 * zl)));
  }
}

// args: flow (ustar, L, z0, su, sw, kappa, C0), n, zs, xa, xb, vd,
// step_fraction, seed (two 32-bit halves as doubles), release (0 flux
// weighted, 1 half-Gaussian), xend, ztop, max_steps.
extern "C" SEXP forward_run(SEXP flow_, SEXP n_, SEXP win_, SEXP vd_, SEXP sf_, SEXP seed_,
                 SEXP release_, SEXP lim_) {
  double *fl = REAL(flow_);
  flow_t f;
  f.ustar = fl[0]; f.invL = 1 / fl[1]; f.z0 = fl[2];
  f.su2 = fl[3] * fl[3] * fl[0] * fl[0]; f.sw = fl[4]; f.kappa = fl[5];
  f.C0 = fl[6]; f.uw = -fl[0] * fl[0];
  f.unstable = f.invL < 0;
  f.psi0 = f.unstable ? unstable_corr(f.z0, f.invL) : 0;
  int n = asInteger(n_);
  double zs = REAL(win_)[0], xa = REAL(win_)[1], xb = REAL(win_)[2];
  double vd = asReal(vd_), sf = asReal(sf_);
  int release = asInteger(release_);
  double xend = REAL(lim_)[0], ztop = REAL(lim_)[1];
  double max_steps = REAL(lim_)[2];
  uint64_t sm = ((uint64_t)REAL(seed_)[0] << 32) ^ (uint64_t)REAL(seed_)[1];
  rng_t r;
  for (int i = 0; i < 4; i++) r.s[i] = splitmix(&sm);

  SEXP out = PROTECT(allocMatrix(REALSXP, n, 4));
  double *o = REAL(out);
  double U, sw2, dsw2, c0eps;
  at(&f, f.z0, &U, &sw2, &dsw2, &c0eps);
  double sw0 = sqrt(sw2);
  double Rrefl = 1;
  if (vd > 0) {
    double A = vd * sqrt(M_PI / 2) / sw0;
    Rrefl = (1 - A) / (1 + A);
    if (Rrefl < 0) Rrefl = 0;
  }
  for (int p = 0; p < n; p++) {
    double g1, g2;
    // Release at z0 with w > 0: flux weighted, p(w) ~ w exp(-w^2 / 2 sw^2)
    // (the velocities of fluid crossing z0 upwards), or |w| of a Gaussian.
    gauss2(&r, &g1, &g2);
    double w = release == 0 ? sw0 * sqrt(-2 * log(unif(&r))) : sw0 * fabs(g1);
    double sw02 = sw0 * sw0;
    double cu = f.uw / sw02;  // regression of up on w at z0
    double up = cu * w + sqrt(f.su2 - f.uw * f.uw / sw02) * g2;
    double x = 0, z = f.z0, weight = 1, sum = 0;
    double contacts = 0, crossings = 0, steps = 0;
    while (x < xend && z < ztop && steps < max_steps) {
      steps++;
      at(&f, z, &U, &sw2, &dsw2, &c0eps);
      double det = f.su2 * sw2 - f.uw * f.uw;
      double lu = (sw2 * up - f.uw * w) / det;    // (l up)_u
      double lw = (-f.uw * up + f.su2 * w) / det;  // (l up)_w
      double dt = sf * 2 * sw2 / c0eps;
      double amp = sqrt(c0eps * dt);
      gauss2(&r, &g1, &g2);
      double up1 = up - 0.5 * c0eps * lu * dt + amp * g1;
      double w1 = w + (-0.5 * c0eps * lw + 0.5 * dsw2 * (1 + w * lw)) * dt + amp * g2;
      double x1 = x + (U + up1) * dt;
      double z1 = z + w1 * dt;
      if (z1 < f.z0) {
        // Reflection (a step that reaches the ground does not also cross
        // zs, which the caller keeps well above z0).
        z1 = 2 * f.z0 - z1;
        at(&f, f.z0, &U, &sw2, &dsw2, &c0eps);
        up1 = up1 - 2 * (f.uw / sw2) * w1;
        w1 = -w1;
        weight *= Rrefl;
        contacts++;
      } else if ((z - zs) * (z1 - zs) < 0) {
        double xc = x + (x1 - x) * (zs - z) / (z1 - z);
        if (xc >= xa && xc <= xb) { sum += weight / fabs(w1); crossings++; }
      }
      x = x1; z = z1; up = up1; w = w1;
    }
    o[p] = sum; o[p + n] = steps; o[p + 2 * n] = contacts;
    o[p + 3 * n] = crossings;
  }
  UNPROTECT(1);
  return out;
}

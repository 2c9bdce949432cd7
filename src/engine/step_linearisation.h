// A variant's step linearised about the mean state: how one step maps
// small departures of (u, v, w) from (U, 0, 0) with no noise, i.e. the
// relaxation the discrete step applies per step. The departure of u is
// taken from the mean wind at the particle's height, before the step and
// after it: in a fixed frame the shear term alone would seem to make
// departures grow whenever C0 < 2 phiM/phiEps, which the moving mean
// wind takes back. Its eigenvalues say
// whether the step integrates the inputs at all (modulus below 1, or the
// velocities grow without bound) and whether it follows the turbulence
// (real parts not negative: a departure that changes sign every step has
// no memory left to model). Plain C++, no R header.
#ifndef QUORVANE_ENGINE_STEP_LINEARISATION_H
#define QUORVANE_ENGINE_STEP_LINEARISATION_H

#include <cmath>

#include "engine/step.h"

namespace quorvane {

struct StepLinearisation {
    double U;         // mean wind at z
    double dt;        // time step of a step from z (negative)
    double J[3][3];   // d(u_new - U(z + dz), v_new, w_new) / d(u, v, w)
};

// Central differences of the variant's own step at height z, with
// departures of delta (m/s): exact for the Euler steps, which are linear
// in the velocities at a given height up to a term in w^2 that central
// differences cancel; to O(delta^2) for the Runge-Kutta steps, whose
// stages move in height with w.
template <class Variant>
StepLinearisation linearisedStep(const typename Variant::Closure& closure,
                                 double z, double delta)
{
    StepLinearisation out;
    out.U = closure.U(z);
    const Triplet none{0, 0, 0};
    const double dUdz = closure.dUdz(z);
    const double base[3] = {out.U, 0, 0};
    out.dt = Variant::step(closure, z, base[0], base[1], base[2], none).dt;
    for (int j = 0; j < 3; ++j) {
        double up[3] = {base[0], base[1], base[2]};
        double down[3] = {base[0], base[1], base[2]};
        up[j] += delta;
        down[j] -= delta;
        const auto a = Variant::step(closure, z, up[0], up[1], up[2], none);
        const auto b = Variant::step(closure, z, down[0], down[1], down[2], none);
        // u against the mean wind where the step ends: the particle has
        // moved by dz, and U with it.
        out.J[0][j] = (a.u_new - b.u_new) / (2 * delta) -
                      dUdz * ((a.dz - b.dz) / (2 * delta));
        out.J[1][j] = (a.v_new - b.v_new) / (2 * delta);
        out.J[2][j] = (a.w_new - b.w_new) / (2 * delta);
    }
    return out;
}

}  // namespace quorvane

#endif

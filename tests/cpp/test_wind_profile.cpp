/*
 * Tests fitWindProfile by a round trip: a closure computes the wind at zRelease for a known z0,
 * and the fit must recover that z0 from the wind alone. Winds just outside what the bracket of
 * roughness lengths can give must be reported as too strong or too weak.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/wind_profile.h"
#include "stable/stable_closure.h"
#include "test_inputs.h"
#include "unstable/unstable_closure.h"

namespace quorvane {
namespace {

using testing::typicalInputs;

// The closure's own mean wind at the release height for a roughness
// length, the wind the fit must give back.
template <class Closure>
double windAt(ScalarInputs in, double z0)
{
    // The inputs are a copy, so the caller's z0 stays as it was and does not pass the answer to
    // the fit.
    in.z0 = z0;
    return Closure(in).velocityStatistics(in.zRelease).U;
}

template <class Closure>
void expectRoughnessRecovered(double invL)
{
    ScalarInputs in = typicalInputs(invL);
    for (double z0 : {1e-4, 0.003, 0.05, 0.4}) {
        const double measured = windAt<Closure>(in, z0);
        const WindProfileInputs fit = fitWindProfile<Closure>(in, measured);
        ASSERT_EQ(fit.fit, WindProfileFit::kFound) << invL << " " << z0;
        // Comparing logarithms makes 1e-9 a relative tolerance, equally strict for 1e-4 and 0.4.
        EXPECT_NEAR(std::log(fit.z0), std::log(z0), 1e-9) << invL << " " << z0;
        // sigma_w at the height for a neutral ratio of one.
        ScalarInputs unit = in;
        unit.z0 = fit.z0;
        unit.sigmaWRatio = 1;
        EXPECT_DOUBLE_EQ(fit.sigmaWRatio,
                         std::sqrt(Closure(unit).velocityStatistics(in.zRelease).sigmaW2) /
                             in.uStar);
    }
}

TEST(WindProfileFit, GivesBackTheRoughnessOfTheClosuresOwnWind)
{
    expectRoughnessRecovered<StableClosure>(0.02);
    expectRoughnessRecovered<StableClosure>(0);
    expectRoughnessRecovered<UnstableClosure>(-0.05);
}

TEST(WindProfileFit, NamesAWindNoRoughnessInTheBracketGives)
{
    const ScalarInputs in = typicalInputs(-0.02);
    // A smaller z0 gives a stronger wind, so the low end of the bracket sets the upper limit; 1%
    // beyond either end must fail.
    const double strongest = windAt<UnstableClosure>(in, in.zRelease * 1e-7);
    const double weakest = windAt<UnstableClosure>(in, in.zRelease * 0.5);
    EXPECT_EQ(fitWindProfile<UnstableClosure>(in, strongest * 1.01).fit,
              WindProfileFit::kTooStrong);
    EXPECT_EQ(fitWindProfile<UnstableClosure>(in, weakest * 0.99).fit,
              WindProfileFit::kTooWeak);
    EXPECT_TRUE(std::isnan(fitWindProfile<UnstableClosure>(in, 0).z0));
}

}  // namespace
}  // namespace quorvane

#include "calvor/dsp/adsrenv.h"

#include <gtest/gtest.h>

#include <cmath>

using calvor::dsp::Envelope;

namespace
{
// Steps until the state leaves `stage`; returns the number of steps taken (the leaving step
// included), or -1 if it never leaves within the limit.
int stepsIn (Envelope& env, int stage, int limit = 1000000)
{
    for (int n = 1; n <= limit; ++n)
    {
        env.next();
        if (env.state != stage)
            return n;
    }
    return -1;
}
} // namespace

TEST (Envelope, StartsOffAndStaysThere)
{
    Envelope env;
    EXPECT_EQ (env.state, Envelope::Off);
    EXPECT_EQ (env.next(), 0.0f);
    env.release();
    EXPECT_EQ (env.state, Envelope::Off);
}

TEST (Envelope, StageLengthsFollowTheirTimes)
{
    Envelope env;
    env.trigger ({ 0.01f, 0.1f, 0.0f, 0.05f }, 44100.0f);
    EXPECT_EQ (env.state, Envelope::Attack);
    EXPECT_EQ (env.value, 0.0f);

    EXPECT_EQ (stepsIn (env, Envelope::Attack), 441);
    EXPECT_EQ (env.value, 1.0f);
    EXPECT_EQ (env.state, Envelope::Decay);

    // Sustain 0: the decay takes its time (within one step) and ends the envelope.
    EXPECT_NEAR (stepsIn (env, Envelope::Decay), 4410, 1);
    EXPECT_EQ (env.state, Envelope::Off);
    EXPECT_EQ (env.value, 0.0f);
    env.release();
    EXPECT_EQ (env.state, Envelope::Off);

    // A release from 1 takes its time.
    env.trigger ({ 0.0f, 0.0f, 1.0f, 0.05f }, 44100.0f);
    env.next();
    env.next();
    ASSERT_EQ (env.state, Envelope::Sustain);
    env.release();
    EXPECT_NEAR (stepsIn (env, Envelope::Release), 2205, 1);
    EXPECT_EQ (env.value, 0.0f);
}

TEST (Envelope, ZeroTimes)
{
    Envelope env;
    env.trigger ({ 0.0f, 0.0f, 1.0f, 0.0f }, 44100.0f);
    EXPECT_EQ (env.next(), 1.0f); // 0 * 0 + 1.3 crosses 1 at once
    EXPECT_EQ (env.state, Envelope::Decay);
    EXPECT_EQ (env.next(), 1.0f); // lands on 0.9999, at or below the sustain
    EXPECT_EQ (env.state, Envelope::Sustain);
    EXPECT_EQ (env.next(), 1.0f);

    env.release();
    EXPECT_EQ (env.next(), 0.0f);
    EXPECT_EQ (env.state, Envelope::Off);
}

TEST (Envelope, ReleaseDuringAttackFallsFromCurrentValue)
{
    Envelope env;
    env.trigger ({ 0.1f, 0.1f, 0.5f, 0.01f }, 44100.0f);
    for (int i = 0; i < 1000; ++i)
        env.next();
    const float reached = env.value;
    ASSERT_GT (reached, 0.0f);
    ASSERT_LT (reached, 1.0f);

    env.release();
    EXPECT_EQ (env.state, Envelope::Release);
    const float first = env.next();
    EXPECT_LT (first, reached);
    EXPECT_GT (first, 0.9f * reached);

    // From below 1 the release is shorter than its time.
    const int rest = stepsIn (env, Envelope::Release);
    EXPECT_GT (rest, 0);
    EXPECT_LT (rest, 441);
}

TEST (Envelope, ReleaseWithNewTimeFromAnyState)
{
    Envelope env;
    env.release (0.5f, 44100.0f);
    EXPECT_EQ (env.state, Envelope::Release);
    EXPECT_EQ (env.releaseSamples, 22050.0f);
    EXPECT_EQ (env.next(), 0.0f);
    EXPECT_EQ (env.state, Envelope::Off);

    env.trigger ({ 0.0f, 0.0f, 1.0f, 1.0f }, 44100.0f);
    env.next();
    env.next();
    env.release (0.01f, 44100.0f);
    EXPECT_NEAR (stepsIn (env, Envelope::Release), 441, 1);
}

TEST (Envelope, CalculateMatchesTheTriggerConstants)
{
    EXPECT_FLOAT_EQ (Envelope::calculate (441.0f, 0.3f), std::exp (-Envelope::attackRatioLog / 441.0f));
    EXPECT_FLOAT_EQ (Envelope::calculate (4410.0f, 0.0001f), std::exp (-Envelope::decayRatioLog / 4410.0f));
    EXPECT_EQ (Envelope::calculate (0.0f, 0.3f), 0.0f);
    EXPECT_EQ (Envelope::calculate (-3.0f, 0.3f), 0.0f);
}

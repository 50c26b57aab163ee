/*
 * Tests pin down how AudioParameter and AudioParameterPool behave. The constructor stores value,
 * bounds and smoothing as given, and the target starts at the value. setValue clamps only the
 * target to [min, max], then either jumps the value there or arms smoothing, which nextValue
 * advances one step per call. The pool answers out-of-range indexes and unmatched names with one
 * shared spare parameter.
 */
#include "calvor/audioparam.h"

#include <gtest/gtest.h>

using calvor::AudioParameter;
using calvor::AudioParameterPool;

TEST (AudioParameter, ConstructorStoresValuesUnchanged)
{
    // Bounds given reversed (min 2, max -1) stay reversed here; only setRange orders them.
    const AudioParameter p (3.0f, 2.0f, -1.0f, 7.0f);
    EXPECT_EQ (p.value, 3.0f);
    EXPECT_EQ (p.min, 2.0f);
    EXPECT_EQ (p.max, -1.0f);
    EXPECT_EQ (p.target, 3.0f);
    EXPECT_EQ (p.smoothing, 7.0f);
    EXPECT_FALSE (p.smoothingActive);
    EXPECT_TRUE (p.name.isEmpty());

    const AudioParameter d;
    EXPECT_EQ (d.value, 0.0f);
    EXPECT_EQ (d.min, 0.0f);
    EXPECT_EQ (d.max, 1.0f);
    EXPECT_EQ (d.smoothing, 0.5f);
}

TEST (AudioParameter, TargetIsClampedToRange)
{
    AudioParameter p;
    // Without immediate, only the target moves: 2 is clamped to max 1, value stays 0 and smoothing
    // is armed.
    p.setValue (2.0f, false);
    EXPECT_EQ (p.target, 1.0f);
    EXPECT_EQ (p.value, 0.0f);
    EXPECT_TRUE (p.smoothingActive);
    EXPECT_TRUE (p.isSmoothing());

    // Immediate copies the clamped target into value, so smoothing stops at once.
    p.setValue (-1.0f, true);
    EXPECT_EQ (p.target, 0.0f);
    EXPECT_EQ (p.value, 0.0f);
    EXPECT_FALSE (p.isSmoothing());

    p = 0.25f;
    EXPECT_EQ (p.target, 0.25f);
    EXPECT_TRUE (p.isSmoothing());
}

TEST (AudioParameter, TinyChangeSnapsAtOnce)
{
    AudioParameter p (0.5f);
    // A change this small ends smoothing immediately, leaving value equal to target.
    p.setValue (0.5f + 1.0e-7f, false);
    EXPECT_FALSE (p.smoothingActive);
    EXPECT_EQ (p.value, p.target);
}

TEST (AudioParameter, HalvesDistanceAndLandsExactlyOnTwentyThirdStep)
{
    AudioParameter p;
    p.setValue (1.0f, false);

    // At the default coefficient 0.5 each call halves the remaining distance: 0.5, 0.75, 0.875.
    EXPECT_EQ (p.nextValue(), 0.5f);
    EXPECT_EQ (p.nextValue(), 0.75f);
    EXPECT_EQ (p.nextValue(), 0.875f);

    float last = 0.0f;
    // Steps 4 to 22 stay below 1; only the 23rd returns exactly 1.
    for (int step = 4; step <= 22; ++step)
    {
        last = p.nextValue();
        EXPECT_LT (last, 1.0f) << "step " << step;
    }
    EXPECT_EQ (p.nextValue(), 1.0f);

    // The flag still describes the distance before the landing step.
    EXPECT_TRUE (p.isSmoothing());
    p.nextValue();
    EXPECT_FALSE (p.isSmoothing());
}

TEST (AudioParameter, ExtremeSmoothingCoefficients)
{
    AudioParameter p;
    // The smoothing argument is clamped to [0, 1], so 0 and 5 are stored as 0 and 1.
    p.setValue (1.0f, 0.0f, false);
    EXPECT_EQ (p.smoothing, 0.0f);
    EXPECT_EQ (p.nextValue(), 1.0f); // no movement counts as arrived

    AudioParameter q;
    q.setValue (1.0f, 5.0f, false);
    EXPECT_EQ (q.smoothing, 1.0f);
    EXPECT_EQ (q.nextValue(), 1.0f);

    q.setSmoothing (-3.0f);
    EXPECT_EQ (q.smoothing, 0.0f);

    q.setValue (0.0f, 0.5f, true);
    EXPECT_EQ (q.value, 0.0f);
    EXPECT_EQ (q.smoothing, 0.5f);
}

TEST (AudioParameter, SetRangeOrdersBoundsAndLeavesValue)
{
    AudioParameter p (0.9f);
    // setRange swaps reversed bounds but does not re-clamp value or target; the next setValue does
    // (0.9 becomes 0.5).
    p.setRange (1.0f, 0.0f);
    EXPECT_EQ (p.min, 0.0f);
    EXPECT_EQ (p.max, 1.0f);

    p.setRange (0.0f, 0.5f);
    EXPECT_EQ (p.value, 0.9f);
    EXPECT_EQ (p.target, 0.9f);

    p.setValue (0.9f, true);
    EXPECT_EQ (p.value, 0.5f);
}

TEST (AudioParameterPool, BadLookupsShareTheSpare)
{
    AudioParameterPool pool (1);
    EXPECT_EQ (&pool[0], &pool.parameters[0]);
    EXPECT_EQ (&pool[1], &pool.spare);
    EXPECT_EQ (&pool[-1], &pool.spare);

    // An unassigned name is empty, so the empty name finds element 0.
    EXPECT_EQ (&pool.findByName (""), &pool.parameters[0]);
    EXPECT_EQ (&pool.findByName ("dry"), &pool.spare);

    // Writes through any bad index land on the shared spare and are seen through every other bad
    // index.
    pool[7].setValue (0.75f, true);
    EXPECT_EQ (pool[-3].value, 0.75f);

    const auto& constPool = pool;
    EXPECT_EQ (&constPool[5], &pool.spare);
}

TEST (AudioParameterPool, FindsFirstExactName)
{
    AudioParameterPool pool (3);
    pool[0].name = "dry";
    pool[1].name = "wet";
    pool[2].name = "wet";

    // Lookup returns the first exact match and is case-sensitive, so "Wet" misses.
    EXPECT_EQ (&pool.findByName ("wet"), &pool.parameters[1]);
    EXPECT_EQ (&pool.findByName ("Wet"), &pool.spare);
    EXPECT_EQ (pool.size(), 3u);
}

/*
 * Tests LevelIndicator by snapshots: the bar's length for a given peak in both orientations, and
 * the bar's colour as the peak rises. The indicator polls the LevelMeter's peak periodically, so
 * each check waits with UiDriver until the picture catches up.
 */
#include <gtest/gtest.h>

#include "support/uidriver.h"
#include "ui/LevelIndicator.h"

#include <limits>

namespace
{
using calvor::test::near;
using ui::LevelIndicator;

// A peak value and the bar length, out of 100 pixels, expected with skew 0.5.
struct LevelCase
{
    float level;
    int expectedLength; // of 100 pixels, skew 0.5
};

class LevelIndicatorBar : public testing::TestWithParam<LevelCase>
{
};

// The bar's length in each orientation, counted in pixels that are not the background.
TEST_P (LevelIndicatorBar, LengthFollowsTheSkewedPeak)
{
    calvor::LevelMeter meter;
    meter.peak.store (GetParam().level);

    for (auto orientation : { LevelIndicator::Orientation::Horizontal, LevelIndicator::Orientation::Vertical })
    {
        LevelIndicator indicator (meter, orientation);
        indicator.skew = 0.5f;
        const bool horizontal = orientation == LevelIndicator::Orientation::Horizontal;
        indicator.setSize (horizontal ? 100 : 2, horizontal ? 2 : 100);

        // Nothing shows before the first poll; the poll comes within 50 ms.
        auto image = calvor::test::snapshot (indicator);
        EXPECT_EQ (image.getPixelAt (0, horizontal ? 0 : 99), ui::backgroundColour);
        // Counts non-background pixels along row 1, or up column 1 from the bottom for the
        // vertical bar, which grows upward.
        auto barLength = [&] {
            image = calvor::test::snapshot (indicator);
            int length = 0;
            for (int i = 0; i < 100; ++i)
            {
                const auto pixel = horizontal ? image.getPixelAt (i, 1) : image.getPixelAt (1, 99 - i);
                length += pixel != ui::backgroundColour ? 1 : 0;
            }
            return length;
        };
        calvor::test::UiDriver::runFor (120); // at least one poll, for the levels that show nothing
        calvor::test::UiDriver::runUntil ([&] { return std::abs (barLength() - GetParam().expectedLength) <= 1; });
        EXPECT_NEAR (barLength(), GetParam().expectedLength, 1) << "level " << GetParam().level << " horizontal " << horizontal;
    }
}

// With skew 0.5 the length is 100 × √level, clamped: 0.01 gives 10, 0.5625 gives 75 and 4.0 stops
// at 100; zero, negative and NaN peaks draw nothing.
INSTANTIATE_TEST_SUITE_P (Levels, LevelIndicatorBar,
    testing::Values (LevelCase { 0.0f, 0 }, LevelCase { -0.5f, 0 },
        LevelCase { std::numeric_limits<float>::quiet_NaN(), 0 },
        LevelCase { 0.01f, 10 }, LevelCase { 0.25f, 50 },
        LevelCase { 0.5625f, 75 }, LevelCase { 1.0f, 100 },
        LevelCase { 4.0f, 100 }));

TEST (LevelIndicator, ColoursDimWithTheLevelAndTurnToPeakAtFullScale)
{
    calvor::LevelMeter meter;
    LevelIndicator indicator (meter, LevelIndicator::Orientation::Horizontal);
    indicator.skew = 0.5f;
    indicator.setSize (100, 2);

    meter.peak.store (0.01f);
    EXPECT_TRUE (calvor::test::UiDriver::runUntil ([&] {
        return near (calvor::test::snapshot (indicator).getPixelAt (2, 1), ui::meterColour.withMultipliedBrightness (0.505f), 3);
    }));

    // Up to three quarters the bar keeps its base colour, then turns toward the peak colour.
    meter.peak.store (0.5625f);
    // The brightness factors used here, 0.505 at 0.01 and 0.78125 at 0.5625, both fit 0.5 + 0.5 ×
    // level.
    const auto base = ui::meterColour.withMultipliedBrightness (0.78125f);
    calvor::test::UiDriver::runUntil ([&] { return near (calvor::test::snapshot (indicator).getPixelAt (70, 1), base, 3); });
    auto image = calvor::test::snapshot (indicator);
    EXPECT_TRUE (near (image.getPixelAt (10, 1), base, 3));
    // Pixel 70 falls short of three quarters of the bar, which is 75 pixels at this level, so it
    // keeps the base colour.
    EXPECT_TRUE (near (image.getPixelAt (70, 1), base, 3));

    meter.peak.store (1.0f);
    calvor::test::UiDriver::runUntil ([&] { return near (calvor::test::snapshot (indicator).getPixelAt (99, 1), ui::peakColour, 3); });
    image = calvor::test::snapshot (indicator);
    for (int x : { 0, 50, 99 })
        EXPECT_TRUE (near (image.getPixelAt (x, 1), ui::peakColour, 3)) << x;
}

} // namespace

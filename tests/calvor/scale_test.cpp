/*
 * Checks the organ's tuning tables. It covers the display name for each type index, with empty
 * text outside the range, and each table's twelve ratios starting at 1 and rising. It pins a few
 * stored values exactly and checks that a type outside the table falls back to the equal-tempered
 * table itself.
 */
#include "calvor/scale.h"

#include <gtest/gtest.h>

using calvor::Scale;

TEST (Scale, NamesByType)
{
    EXPECT_EQ (Scale::getNameForType (0), "Pythagorean");
    EXPECT_EQ (Scale::getNameForType (5), "Equal tempered");
    EXPECT_EQ (Scale::getNameForType (10), "Just intonation / C");
    EXPECT_EQ (Scale::getNameForType (11), "");
    EXPECT_EQ (Scale::getNameForType (-1), "");
    for (int t = 0; t < Scale::numTypes; ++t)
        EXPECT_FALSE (Scale::getNameForType (t).isEmpty()) << t;
}

TEST (Scale, TablesHoldTheStoredRatios)
{
    EXPECT_EQ (Scale::_scales.size(), 11u);
    for (const auto& [type, table] : Scale::_scales)
    {
        EXPECT_EQ (table[0], 1.0f) << type;
        for (size_t i = 1; i < 12; ++i)
            EXPECT_GT (table[i], table[i - 1]) << type << " " << i;
    }

    const Scale pythagorean (Scale::Pythagorean);
    EXPECT_EQ (pythagorean.getTable()[4], 1.265625f); // 81/64
    EXPECT_EQ (pythagorean.getTable()[9], 1.6875f); // 27/16
    // Together with the next line this pins the stored float exactly, so a table holding the
    // rounded value 1.25 would fail.
    EXPECT_EQ (Scale (Scale::Kirnberger).getTable()[4], 1.2500002f);
    EXPECT_NE (Scale (Scale::Kirnberger).getTable()[4], 1.25f);
    EXPECT_EQ (Scale (Scale::JustIntonationC).getTable()[3], 1.1892f);
    EXPECT_EQ (Scale (Scale::JustIntonationC).getTable()[8], 1.5874f);
    EXPECT_EQ (Scale().type, Scale::EqualTempered);
    EXPECT_EQ (Scale().getTable()[1], 1.0594631f);
}

TEST (Scale, TypeOutsideTheTableGivesEqualTemperament)
{
    const auto& equal = Scale (Scale::EqualTempered).getTable();
    for (int t : { 11, -1, 1000 })
    {
        Scale s;
        s.type = (Scale::Type) t;
        // Comparing addresses rather than contents shows that getTable returns the equal-tempered
        // entry itself for an unknown type.
        EXPECT_EQ (&s.getTable(), &equal) << t;
    }
    // The lookups of unknown types above must not have added entries to the table map.
    EXPECT_EQ (Scale::_scales.size(), 11u);
}

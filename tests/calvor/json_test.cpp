#include <gtest/gtest.h>

#include "calvor/json.h"

#include <cmath>

namespace
{

struct NumberCase
{
    const char* text;
    bool parses;
    double value; // of the first element, when it parses
};

class GuardedJsonNumbers : public testing::TestWithParam<NumberCase>
{
};

// The framework's parser gathers a number's whole part in a signed 64-bit integer, and an
// exponent in an int: longer literals would overflow them (undefined behaviour), so a text
// holding one does not parse.
TEST_P (GuardedJsonNumbers, LiteralsTooLongForTheFrameworkAreRejected)
{
    const auto& c = GetParam();
    const auto value = calvor::json::parse (c.text);
    ASSERT_EQ (value.isArray(), c.parses) << c.text;
    if (! c.parses)
        return;

    const double first = value[0];
    if (std::isinf (c.value))
        EXPECT_EQ (first, c.value) << c.text;
    else
        EXPECT_DOUBLE_EQ (first, c.value) << c.text;
}

INSTANTIATE_TEST_SUITE_P (
    Literals,
    GuardedJsonNumbers,
    testing::Values (
        NumberCase { "[999999999999999999]", true, 999999999999999999.0 },
        NumberCase { "[-999999999999999999, 1]", true, -999999999999999999.0 },
        NumberCase { "[0000000000000000000000000001]", true, 1.0 },
        NumberCase { "[1.00000000000000000000000000001]", true, 1.0 },
        NumberCase { "[1e-000000000000300]", true, 1e-300 },
        NumberCase { "[1e999999]", true, std::numeric_limits<double>::infinity() },
        NumberCase { "[1, \"99999999999999999999999\"]", true, 1.0 },
        NumberCase { "[9223372036854775808]", false, 0.0 },
        NumberCase { "[-99999999999999999999]", false, 0.0 },
        NumberCase { "{\"a\": [1, 2, 123456789012345678901234567890.5]}", false, 0.0 },
        NumberCase { "[12345678901234567890e-5]", false, 0.0 },
        NumberCase { "[1e9999999999]", false, 0.0 },
        NumberCase { "[1E+99999999999]", false, 0.0 }));

} // namespace

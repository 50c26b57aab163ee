#include <gtest/gtest.h>

#include "calvor/addsynth.h"
#include "calvor/json.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define CALVOR_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define CALVOR_TEST_ASAN 1
#endif
#endif

namespace
{

constexpr double inf = std::numeric_limits<double>::infinity();

struct NumberCase
{
    const char* text;
    double last; // the array's last element
};

void PrintTo (const NumberCase& c, std::ostream* out)
{
    *out << c.text;
}

class GuardedJsonNumbers : public testing::TestWithParam<NumberCase>
{
};

// The framework's parser gathers a number's whole part in a signed 64-bit integer, and an
// exponent in an int: longer literals would overflow them (undefined behaviour), so such a
// number reads as infinite, with its sign, and the rest of the text as usual.
TEST_P (GuardedJsonNumbers, LiteralsTooLongForTheFrameworkReadAsInfinite)
{
    const auto& c = GetParam();
    const auto value = calvor::json::parse (c.text);
    ASSERT_TRUE (value.isArray()) << c.text;
    const double last = value[value.size() - 1];
    if (std::isinf (c.last))
        EXPECT_EQ (last, c.last) << c.text;
    else
        EXPECT_DOUBLE_EQ (last, c.last) << c.text;
    EXPECT_EQ (std::signbit (last), std::signbit (c.last)) << c.text;
    EXPECT_DOUBLE_EQ ((double) value[0], 1.0) << c.text;
}

INSTANTIATE_TEST_SUITE_P (
    Literals,
    GuardedJsonNumbers,
    testing::Values (
        NumberCase { "[1, 999999999999999999]", 999999999999999999.0 },
        NumberCase { "[1, -999999999999999999]", -999999999999999999.0 },
        NumberCase { "[1, 0000000000000000000000000001]", 1.0 },
        NumberCase { "[1.00000000000000000000000000001]", 1.0 },
        NumberCase { "[1, 1e-000000000000300]", 1e-300 },
        NumberCase { "[1, 1e999999]", inf },
        NumberCase { "[1, \"99999999999999999999999\", 2]", 2.0 },
        NumberCase { "[1, 9223372036854775808]", inf },
        NumberCase { "[1, -99999999999999999999]", -inf },
        NumberCase { "[1, 2, 123456789012345678901234567890.5]", inf },
        NumberCase { "[1, 12345678901234567890e-5]", inf },
        NumberCase { "[1, 1e9999999999]", inf },
        NumberCase { "[1, 1E+99999999999, 3]", 3.0 },
        NumberCase { "[1, {\"a\": 99999999999999999999.5e3}, 5e1]", 50.0 },
        // Zeros after the first digit count: round numbers wrapped to the other sign.
        NumberCase { "[1, 100000000000000000]", 1e17 },
        NumberCase { "[1, 10000000000000000000]", inf },
        NumberCase { "[1, -10000000000000000000]", -inf },
        NumberCase { "[1, 50000000000000000000000000000000000000000000000000000000000000000]", inf },
        NumberCase { "[1, - 10000000000000000000.0]", -inf },
        NumberCase { "[1, 1e1000000]", inf },
        // An exponent too long to read: 0 when it is negative or the digits before it are all 0.
        NumberCase { "[1, 1e-1000000]", 0.0 },
        NumberCase { "[1, -1e-1000000]", -0.0 },
        NumberCase { "[1, 0e1000000]", 0.0 },
        NumberCase { "[1, -0.000E+1000000]", -0.0 },
        NumberCase { "[1, 99999999999999999999e-1000000]", 0.0 },
        NumberCase { "[1, 0.0005e1000000]", inf },
        NumberCase { "[1, -00.5e0000000000001000000]", -inf }));

struct TextCase
{
    const char* text;
    double number;
    bool truth;
};

void PrintTo (const TextCase& c, std::ostream* out)
{
    *out << '"' << c.text << '"';
}

class NumbersWrittenAsText : public testing::TestWithParam<TextCase>
{
};

// A number written as text is read by the same limits as a number literal: the framework's own
// reading gathered the exponent in an int that overflowed ("1e4294967297" read as 10), and the
// digits of a truth value in one that wrapped ("4294967296" read as 0, false).
TEST_P (NumbersWrittenAsText, ReadAsTheNumbersTheySay)
{
    const auto& c = GetParam();
    const juce::var text (juce::String::fromUTF8 (c.text));
    const double number = calvor::json::toNumber (text);
    if (std::isnan (c.number))
        EXPECT_TRUE (std::isnan (number)) << c.text;
    else
        EXPECT_EQ (number, c.number) << c.text;
    EXPECT_EQ (std::signbit (number), std::signbit (c.number)) << c.text;
    EXPECT_EQ (calvor::json::toBool (text), c.truth) << c.text;
    EXPECT_EQ (calvor::json::toInt (text), calvor::math::clampToInt (c.number)) << c.text;
}

INSTANTIATE_TEST_SUITE_P (
    Texts,
    NumbersWrittenAsText,
    testing::Values (
        TextCase { "41", 41.0, true },
        TextCase { " -2.5e1 and more", -25.0, true },
        TextCase { ".5", 0.5, true },
        TextCase { "0.5", 0.5, true },
        TextCase { "4294967296", 4294967296.0, true },
        TextCase { "-18446744073709551616", -inf, true },
        TextCase { "1e2147483648", inf, true },
        TextCase { "-1e2147483648", -inf, true },
        TextCase { "+1e4294967297", inf, true },
        TextCase { "1e-4294967297", 0.0, false },
        TextCase { "-1e-1000000", -0.0, false },
        TextCase { "0e4294967297", 0.0, false },
        TextCase { "1e999", inf, true },
        TextCase { "-inf", -inf, true },
        TextCase { "nan", std::numeric_limits<double>::quiet_NaN(), false },
        TextCase { "0", 0.0, false },
        TextCase { " True ", 0.0, true },
        TextCase { "yes", 0.0, true },
        TextCase { "x1", 0.0, false },
        TextCase { "", 0.0, false }));

// The same limits as a literal: a text reads as the same number written in a JSON text.
TEST (NumberTexts, ReadAsTheSameLiteralsInAJsonText)
{
    for (const char* literal : { "12", "-0.25", "999999999999999999", "1000000000000000000000", "1e-300", "2e308",
             "1e9999999999", "-5e-1000000", "0.0e99999999", "123.5E-0000000000002" })
    {
        const auto parsed = calvor::json::parse (juce::String ("[") + literal + "]");
        ASSERT_TRUE (parsed.isArray()) << literal;
        const double fromLiteral = parsed[0];
        const double fromText = calvor::json::toNumber (juce::var (literal));
        EXPECT_EQ (fromText, fromLiteral) << literal;
        EXPECT_EQ (std::signbit (fromText), std::signbit (fromLiteral)) << literal;
    }
}

/** A text whose heap block holds digits from just past its terminating NUL to the block's very
    end, as stale memory may: a parser that reads past the end of the text then reads on out of
    the block, which AddressSanitizer reports. Without AddressSanitizer the text is left as is. */
juce::String withDigitsPastItsEnd (const juce::String& text)
{
    juce::String copy (juce::CharPointer_UTF8 (text.toRawUTF8()));
#if CALVOR_TEST_ASAN
    auto* first = const_cast<char*> (copy.toRawUTF8()) + copy.getNumBytesAsUTF8() + 1;
    if (auto* blockEnd = static_cast<char*> (__asan_region_is_poisoned (first, 64)))
        std::fill (first, blockEnd, '7');
#endif
    return copy;
}

// The framework's parser takes the character after a minus sign (white space aside) as a number's
// first digit unread: "-x" read as a number, and at the text's end it read past it. A text with a
// minus sign not followed by a digit (a truncated one, one cut by a NUL right after the minus, or
// one with anything else there) does not parse; bytes past a NUL are never read.
TEST (GuardedJson, AMinusSignNotFollowedByADigitDoesNotParse)
{
    for (const char* text : { "-", "[-", "[1, -", "{\"a\": -  \n\t", "[\"x\", -", "[-\u00e999999999999999999]",
             "[-.5]", "[--5]", "[-x]", "[- true]", "{\"a\": -[1]}", "[1e-]" })
        EXPECT_TRUE (calvor::json::parse (withDigitsPastItsEnd (juce::String::fromUTF8 (text))).isVoid()) << text;

    const char cut[] = "{\"a\": -\0 5}";
    EXPECT_TRUE (calvor::json::parse (withDigitsPastItsEnd (juce::String::fromUTF8 (cut, sizeof (cut) - 1))).isVoid());

    // A stop definition file cut so reads as one that does not parse: the fresh definition.
    const auto file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("cut", ".json");
    const char cutFile[] = "{\"note_max\": 40, \"note_min\": -\0 5}";
    ASSERT_TRUE (file.replaceWithData (cutFile, sizeof (cutFile) - 1));
    calvor::Addsynth def;
    EXPECT_TRUE (def.readFromFile (file).wasOk());
    EXPECT_EQ (def.note_min, 36);
    EXPECT_EQ (def.note_max, 96);
    file.deleteFile();

    // A minus inside a string, or followed by a number, white space aside, is none of these.
    EXPECT_EQ ((double) calvor::json::parse ("[\"-\", -5]")[1], -5.0);
    EXPECT_EQ ((double) calvor::json::parse ("[- \n5, 1e-5]")[0], -5.0);
    EXPECT_EQ ((double) calvor::json::parse ("[- \n5, 1e-5]")[1], 1e-5);
    EXPECT_EQ (calvor::json::parse ("[\"a-\"]")[0].toString(), "a-");
}

} // namespace

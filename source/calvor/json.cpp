#include "calvor/json.h"

#include <limits>
#include <optional>
#include <vector>

namespace calvor::json
{

namespace
{
/** Calls `visit (c, p)` for each character c of a JSON text, with p pointing past it (a visitor
    may read on through p). Characters of string literals, their quotes included, are reported
    as 0. Stops with false as soon as a visit returns false. */
template <typename Visit>
bool scanOutsideStrings (const juce::String& text, Visit&& visit)
{
    juce::juce_wchar quote = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        auto c = p.getAndAdvance();
        if (quote != 0)
        {
            if (c == '\\')
            {
                if (p.isEmpty())
                    break;
                p.getAndAdvance();
            }
            else if (c == quote)
            {
                quote = 0;
            }
            c = 0;
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
            c = 0;
        }
        if (! visit (c, p))
            return false;
    }
    return true;
}
} // namespace

bool nestingWithinLimit (const juce::String& text)
{
    int depth = 0;
    return scanOutsideStrings (text, [&depth] (juce::juce_wchar c, auto&) {
        if (c == '[' || c == '{')
            return ++depth <= maxDepth;
        if (c == ']' || c == '}')
            --depth;
        return true;
    });
}

namespace
{
/** Significant digits (leading zeros not counted) of the run of digits at p, which p passes. */
int skipDigits (juce::String::CharPointerType& p)
{
    int significant = 0;
    while (juce::CharacterFunctions::isDigit (*p))
        if (p.getAndAdvance() != '0' || significant > 0)
            ++significant;
    return significant;
}

/** The value, without its sign, of the unsigned number literal at p (digits, an optional
    fraction and an optional exponent, none of them required), which p passes, when it is too
    long for the framework to read without overflow; nothing when the framework reads it. */
std::optional<double> valueBeyondLimits (juce::String::CharPointerType& p)
{
    const int whole = skipDigits (p);
    bool anyDigitButZero = whole > 0;
    if (*p == '.')
    {
        ++p;
        anyDigitButZero = skipDigits (p) > 0 || anyDigitButZero;
    }
    int exponent = 0;
    bool negativeExponent = false;
    if (*p == 'e' || *p == 'E')
    {
        ++p;
        if (*p == '+' || *p == '-')
            negativeExponent = p.getAndAdvance() == '-';
        exponent = skipDigits (p);
    }

    constexpr auto infinity = std::numeric_limits<double>::infinity();
    if (exponent > maxExponentDigits)
        return negativeExponent || ! anyDigitButZero ? 0.0 : infinity;
    if (whole > maxWholeDigits)
        return infinity;
    return std::nullopt;
}

/** A literal that stands in for a number beyond the framework's limits and reads as `value`. A
    minus sign before the number stays in the text and gives it its sign. */
const char* standIn (double value) noexcept
{
    return value == 0.0 ? "0.0" : "1e999";
}

struct Replacement
{
    juce::String::CharPointerType start, end;
    const char* literal;
};

/** The number literals outside strings that the framework cannot read without overflow, as
    ranges of the text with what stands in for each. A literal is a run of digits with an
    optional fraction and exponent, from any digit outside strings that no earlier literal
    took. */
std::vector<Replacement> numbersBeyondLimits (const juce::String& text)
{
    std::vector<Replacement> found;
    scanOutsideStrings (text, [&found] (juce::juce_wchar c, auto& p) {
        if (! juce::CharacterFunctions::isDigit (c))
            return true;

        auto start = p;
        --start;
        p = start;
        if (const auto value = valueBeyondLimits (p))
            found.push_back ({ start, p, standIn (*value) });
        return true;
    });
    return found;
}

/** The text with every number the framework cannot read replaced by a literal it reads as the
    same; the text itself when there is none. */
juce::String withNumbersBeyondLimitsReplaced (const juce::String& text)
{
    const auto replacements = numbersBeyondLimits (text);
    if (replacements.empty())
        return text;

    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8() + 1);
    auto from = text.getCharPointer();
    for (const auto& [start, end, literal] : replacements)
    {
        result += juce::String (from, start);
        result += literal;
        from = end;
    }
    result += juce::String (from);
    return result;
}

/** True when every minus sign outside strings is followed, white space aside, by a digit. */
bool minusSignsPrecedeDigits (const juce::String& text)
{
    return scanOutsideStrings (text, [] (juce::juce_wchar c, auto& p) {
        return c != '-' || juce::CharacterFunctions::isDigit (*p.findEndOfWhitespace());
    });
}
} // namespace

juce::var parse (const juce::String& text)
{
    if (! nestingWithinLimit (text) || ! minusSignsPrecedeDigits (text))
        return {};
    return juce::JSON::parse (withNumbersBeyondLimitsReplaced (text));
}

double textToNumber (const juce::String& text) noexcept
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+')
        ++p;
    if (const auto value = valueBeyondLimits (p))
        return negative ? -*value : *value;
    return text.getDoubleValue();
}

bool toBool (const juce::var& value)
{
    if (! value.isString())
        return (bool) value;

    const auto text = value.toString().trim();
    if (text.equalsIgnoreCase ("true") || text.equalsIgnoreCase ("yes"))
        return true;
    const double number = textToNumber (text);
    return number != 0.0 && ! std::isnan (number);
}

} // namespace calvor::json

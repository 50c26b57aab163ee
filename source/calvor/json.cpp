#include "calvor/json.h"

#include <utility>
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
/** Significant digits (leading zeros not counted) of the run of digits at p, which p passes,
    added to `significant`: the count of the same number's digits before p, if any. */
int skipDigits (juce::String::CharPointerType& p, int significant = 0)
{
    while (juce::CharacterFunctions::isDigit (*p))
        if (p.getAndAdvance() != '0' || significant > 0)
            ++significant;
    return significant;
}

/** The number literals outside strings that the framework cannot read without overflow, as
    ranges of the text. A literal is a run of digits with an optional fraction and exponent, from
    any digit outside strings that no earlier literal took. */
std::vector<std::pair<juce::String::CharPointerType, juce::String::CharPointerType>> unreadableNumbers (const juce::String& text)
{
    std::vector<std::pair<juce::String::CharPointerType, juce::String::CharPointerType>> found;
    scanOutsideStrings (text, [&found] (juce::juce_wchar c, auto& p) {
        if (! juce::CharacterFunctions::isDigit (c))
            return true;

        auto start = p;
        --start;
        const int whole = skipDigits (p, c != '0' ? 1 : 0);
        if (*p == '.')
        {
            ++p;
            skipDigits (p);
        }
        int exponent = 0;
        if (*p == 'e' || *p == 'E')
        {
            ++p;
            if (*p == '+' || *p == '-')
                ++p;
            exponent = skipDigits (p);
        }
        if (whole > maxWholeDigits || exponent > maxExponentDigits)
            found.emplace_back (start, p);
        return true;
    });
    return found;
}

/** The text with every number the framework cannot read replaced by `unreadableNumber`; the text
    itself when there is none. */
juce::String withUnreadableNumbersReplaced (const juce::String& text)
{
    const auto ranges = unreadableNumbers (text);
    if (ranges.empty())
        return text;

    juce::String result;
    result.preallocateBytes (text.getNumBytesAsUTF8() + 1);
    auto from = text.getCharPointer();
    for (const auto& [start, end] : ranges)
    {
        result += juce::String (from, start);
        result += unreadableNumber;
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
    return juce::JSON::parse (withUnreadableNumbersReplaced (text));
}

} // namespace calvor::json

#include "calvor/json.h"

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

bool numbersWithinLimit (const juce::String& text)
{
    // The two characters before the current one, outside strings.
    juce::juce_wchar last = 0, beforeLast = 0;
    return scanOutsideStrings (text, [&] (juce::juce_wchar c, auto& p) {
        if (c == 0)
        {
            last = beforeLast = 0;
            return true;
        }
        if (! juce::CharacterFunctions::isDigit (c))
        {
            beforeLast = last;
            last = c;
            return true;
        }

        // A run of digits: the whole part of a number, its fraction or its exponent.
        int significant = c != '0' ? 1 : 0;
        while (juce::CharacterFunctions::isDigit (*p))
            if (p.getAndAdvance() != '0' || significant > 0)
                ++significant;

        const bool exponent = last == 'e' || last == 'E'
            || ((last == '+' || last == '-') && (beforeLast == 'e' || beforeLast == 'E'));
        if (exponent ? significant > maxExponentDigits : last != '.' && significant > maxWholeDigits)
            return false;

        beforeLast = last;
        last = '0';
        return true;
    });
}

juce::var parse (const juce::String& text)
{
    return nestingWithinLimit (text) && numbersWithinLimit (text) ? juce::JSON::parse (text) : juce::var();
}

} // namespace calvor::json

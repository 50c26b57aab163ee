#include "calvor/json.h"

namespace calvor::json
{

bool nestingWithinLimit (const juce::String& text)
{
    int depth = 0;
    juce::juce_wchar quote = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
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
        }
        else if (c == '"' || c == '\'')
        {
            quote = c;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > maxDepth)
                return false;
        }
        else if (c == ']' || c == '}')
        {
            --depth;
        }
    }
    return true;
}

bool numbersWithinLimit (const juce::String& text)
{
    juce::juce_wchar quote = 0;
    // The two characters before the current one, outside strings.
    juce::juce_wchar last = 0, beforeLast = 0;
    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();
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
            last = beforeLast = 0;
            continue;
        }
        if (! juce::CharacterFunctions::isDigit (c))
        {
            if (c == '"' || c == '\'')
                quote = c;
            beforeLast = last;
            last = c;
            continue;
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
    }
    return true;
}

juce::var parse (const juce::String& text)
{
    return nestingWithinLimit (text) && numbersWithinLimit (text) ? juce::JSON::parse (text) : juce::var();
}

} // namespace calvor::json

#pragma once

#include <juce_core/juce_core.h>

#include "calvor/math.h"

#include <cmath>
#include <cstddef>
#include <optional>

namespace calvor::json
{

/** True for a JSON object only. (The framework's own test also answers true for arrays, whose
    properties all read as void.) Any thread. */
inline bool isObject (const juce::var& value) noexcept
{
    return value.isObject() && ! value.isArray();
}

/** A number written as text, read as the framework reads one (white space, a sign, digits with
    a fraction and an exponent, anything after them ignored; "nan" and "inf" too; a text that
    starts with no number gives 0), by the same limits as a number literal in a JSON text (see
    `parse`): one beyond them reads as 0 or as infinite, with its sign. Any thread. */
double textToNumber (const juce::String& text) noexcept;

/** A JSON value as a number: numbers and truth values as the framework converts them (true is
    1), a text by `textToNumber`, anything else 0. Every reader of outside text converts through
    this, never through the framework's own conversion of a text. Any thread. */
inline double toNumber (const juce::var& value) noexcept
{
    return value.isString() ? textToNumber (value.toString()) : (double) value;
}

/** A JSON value as a truth value: a number is true when it is not 0; a text when it says "true"
    or "yes" (in any case, white space aside) or a number other than 0 (by `textToNumber`; "nan"
    counts as 0); anything else as the framework converts it. Any thread. */
bool toBool (const juce::var& value);

/** A JSON value as an int, clamped into the int range; void and anything else that is not a
    number gives 0, and so does a text that says none. Any thread. */
inline int toInt (const juce::var& value) noexcept
{
    if (value.isInt() || value.isInt64())
        return math::clampToInt ((std::int64_t) (juce::int64) value);
    return math::clampToInt (toNumber (value));
}

/** A JSON value as a number (see `toNumber`), or nothing when that number is not finite ("nan",
    "inf", 1e999): readers treat such a value like a missing key. Any thread. */
inline std::optional<double> toFiniteNumber (const juce::var& value) noexcept
{
    const auto number = toNumber (value);
    if (! std::isfinite (number))
        return std::nullopt;
    return number;
}

/** The elements of a JSON array of exactly `size` elements, or null for anything else (an
    empty array included): saved states restore a list only when its length matches what they
    restore into. Any thread. */
inline const juce::Array<juce::var>* arrayOfSize (const juce::var& value, std::size_t size) noexcept
{
    const auto* values = value.getArray();
    return values != nullptr && ! values->isEmpty() && (std::size_t) values->size() == size ? values : nullptr;
}

/** Deepest nesting of arrays and objects accepted from outside text. The framework's parser
    recurses once per level, so a text of nothing but brackets would overflow the stack. */
constexpr int maxDepth = 256;

/** True when the arrays and objects of a JSON text nest no deeper than `maxDepth` (brackets
    inside strings are not counted). Any thread. */
bool nestingWithinLimit (const juce::String& text);

/** Most significant digits the framework can take in the whole part of a number. Its parser
    gathers the whole part in a signed 64-bit integer before it looks for a fraction or an
    exponent, so 19 or more digits could overflow it. */
constexpr int maxWholeDigits = 18;

/** Most significant digits the framework can take in an exponent; its reader gathers it in an
    int. */
constexpr int maxExponentDigits = 6;

/** The framework's parser, handed only text it reads safely. Any thread.

    - A text is read up to its first NUL character, as the framework reads it.
    - A text nesting deeper than `maxDepth` does not parse (void).
    - A text with a minus sign outside strings that is not followed, white space aside, by a
      digit does not parse: the framework's parser takes whatever character comes next as the
      number's first digit ("-x" starts from 72), and when that is the terminating NUL it reads on
      past the end of the text.
    - A number too long for the framework to read without overflow reads as 0 or as infinite,
      with its sign, and the rest of the text reads as usual. Leading zeros and the digits of a
      fraction do not count toward its length; every other zero does. With more significant
      digits in its exponent than `maxExponentDigits`, it is 0 when the exponent is negative or
      every digit before the exponent is 0, and infinite otherwise; with more in its whole part
      than `maxWholeDigits`, it is infinite. Every reader takes a value that is not finite as
      unreadable and skips it (an integer field clamps it to the int range). */
juce::var parse (const juce::String& text);

/** A MIDI channel read from a saved state: 0 (every channel) or 1 to 16; anything else, which
    would never match a message's channel, counts as missing and gives 0. Any thread. */
inline int toMidiChannel (const juce::var& value) noexcept
{
    const int channel = toInt (value);
    return channel >= 0 && channel <= 16 ? channel : 0;
}

} // namespace calvor::json

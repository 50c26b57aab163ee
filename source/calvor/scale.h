#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <map>

namespace calvor
{

/**
    A temperament: twelve frequency ratios from C to B relative to C, and a display name.

    Ranks divide every ratio by the ratio of A, so A keeps the pitch the player set.
*/
class Scale
{
public:
    enum Type : int
    {
        Pythagorean = 0,
        Meantone = 1,
        Werckmeister = 2,
        Kirnberger = 3,
        WellTempered = 4,
        EqualTempered = 5,
        Ahrend = 6,
        Vallotti = 7,
        Kellner = 8,
        Lehman = 9,
        JustIntonationC = 10
    };

    static constexpr int numTypes = 11;

    using Table = std::array<float, 12>;

    /** Stores the type. Any thread. */
    explicit Scale (Type t = EqualTempered) noexcept
        : type (t)
    { }

    /** The twelve ratios of the stored type, C first; a type outside 0 to 10 gives equal
        temperament. Any thread, lock-free (reads a map that never changes after start-up). */
    const Table& getTable() const noexcept;

    /** The display name of a type; the empty string for any other value. Any thread. */
    static juce::String getNameForType (int type);

    /** Ratio tables by type, built once during static initialisation and never changed. */
    static const std::map<int, Table> _scales;

    /** A plain value: the process-wide tuning's is written and read on the message thread only. */
    Type type;
};

} // namespace calvor

/*
 * Supplies the ratio tables and names of the temperaments. A constant array of records holds each
 * type's name and twelve ratios. buildScales copies the ratios into the static map _scales once,
 * during static initialisation. getTable looks up the stored type in that map and falls back to
 * equal temperament. getNameForType searches the records directly, so names never go through the
 * map.
 */
#include "calvor/scale.h"

namespace calvor
{

namespace
{
struct ScaleRecord
{
    int type;
    const char* name;
    // Index 0 is C and index 9 is A; Rankwave divides by ratio[9], so A keeps the pitch that was
    // set.
    float ratio[12];
};

// C, C#, D, Eb, E, F, F#, G, G#, A, Bb, B. Each is the float nearest to the decimal written.
constexpr ScaleRecord scaleRecords[Scale::numTypes] = {
    { Scale::Pythagorean, "Pythagorean",
        { 1.0f, 1.0678711f, 1.125f, 1.1851852f, 1.265625f, 1.3333334f, 1.4238281f, 1.5f, 1.6018066f, 1.6875f,
            1.7777778f, 1.8984375f } },
    { Scale::Meantone, "Meantone",
        { 1.0f, 1.0449067f, 1.118034f, 1.196279f, 1.25f, 1.3374805f, 1.3975425f, 1.4953488f, 1.5625f, 1.6718508f,
            1.7888544f, 1.869186f } },
    { Scale::Werckmeister, "Werckmeister",
        { 1.0f, 1.0534979f, 1.1174033f, 1.1851852f, 1.2528273f, 1.3333334f, 1.4046639f, 1.4949269f, 1.5802469f,
            1.6704364f, 1.7777778f, 1.8792409f } },
    { Scale::Kirnberger, "Kirnberger",
        { 1.0f, 1.0534979f, 1.118481f, 1.1851852f, 1.2500002f, 1.3333334f, 1.40625f, 1.4954219f, 1.5802469f,
            1.6717684f, 1.7777778f, 1.875f } },
    { Scale::WellTempered, "Well tempered",
        { 1.0f, 1.0546883f, 1.122462f, 1.1865243f, 1.2528273f, 1.3348398f, 1.4060683f, 1.4983071f, 1.5820324f,
            1.6770517f, 1.7797865f, 1.8771199f } },
    { Scale::EqualTempered, "Equal tempered",
        { 1.0f, 1.0594631f, 1.122462f, 1.1892071f, 1.2599211f, 1.3348398f, 1.4142135f, 1.4983071f, 1.587401f,
            1.6817929f, 1.7817974f, 1.8877486f } },
    { Scale::Ahrend, "Ahrend",
        { 1.0f, 1.0506467f, 1.1189185f, 1.1851852f, 1.2519786f, 1.3369519f, 1.4008621f, 1.4959402f, 1.5759699f,
            1.6738352f, 1.7826024f, 1.8728852f } },
    { Scale::Vallotti, "Vallotti",
        { 1.0f, 1.0564764f, 1.1203514f, 1.1880885f, 1.2551874f, 1.3360966f, 1.4089003f, 1.4968978f, 1.5844163f,
            1.6770515f, 1.7817974f, 1.8788872f } },
    { Scale::Kellner, "Kellner",
        { 1.0f, 1.0534979f, 1.1189185f, 1.1851852f, 1.2519786f, 1.3333334f, 1.4046639f, 1.4959402f, 1.5802469f,
            1.6738352f, 1.7777778f, 1.8779681f } },
    { Scale::Lehman, "Lehman",
        { 1.0f, 1.0582674f, 1.1199298f, 1.187865f, 1.2542428f, 1.336348f, 1.4110231f, 1.496616f, 1.5856094f,
            1.6761049f, 1.7797865f, 1.8813642f } },
    { Scale::JustIntonationC, "Just intonation / C",
        { 1.0f, 1.0416666f, 1.125f, 1.1892f, 1.25f, 1.3333334f, 1.40625f, 1.5f, 1.5874f, 1.6666666f, 1.7777778f,
            1.875f } },
};

std::map<int, Scale::Table> buildScales()
{
    std::map<int, Scale::Table> scales;
    for (const auto& record : scaleRecords)
    {
        Scale::Table table;
        std::copy (std::begin (record.ratio), std::end (record.ratio), table.begin());
        // emplace keeps the first record when a type repeats; each type appears once in the array
        // above.
        scales.emplace (record.type, table);
    }
    return scales;
}
} // namespace

// scaleRecords is constexpr and so is ready before this runs; code in other files' static
// initialisers must not read _scales, whose initialisation order relative to theirs is
// unspecified.
const std::map<int, Scale::Table> Scale::_scales = buildScales();

const Scale::Table& Scale::getTable() const noexcept
{
    auto it = _scales.find ((int) type);
    // For example, a type cast from 11 is not found and falls back to type 5. That lookup always
    // succeeds, because the records include EqualTempered.
    if (it == _scales.end())
        it = _scales.find (EqualTempered);
    return it->second;
}

juce::String Scale::getNameForType (int type)
{
    for (const auto& record : scaleRecords)
        if (record.type == type)
            return record.name;
    // Reached for any value with no record, such as -1 or 11.
    return {};
}

} // namespace calvor

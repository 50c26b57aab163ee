/*
 * Checks how calvor::Engine builds divisions from an organ configuration. With no configuration
 * supplied it uses the embedded default organ; otherwise the configuration comes through
 * ScopedOrgan, given a definition named A. The default test compares each division's fields and
 * every stop's zones and ranks with the parsed default_organ_json. The other tests feed in
 * malformed files and entries, which must be skipped without losing the key switches. They also
 * feed numbers that are not finite, are too large or are written as text, each of which must
 * become a default or a bound.
 */
#include <gtest/gtest.h>

#include "calvor/engine.h"
#include "calvor/globals.h"
#include "support/organfixture.h"

#include <BinaryData.h>

namespace
{
using calvor::test::ScopedOrgan;

TEST (DefaultOrgan, FourDivisionsAsConfigured)
{
    // Globals are reset and a ScopedHome is put in place before the Engine is built; the checks
    // below then parse the embedded default resource to compare against.
    ScopedOrgan::resetGlobals();
    calvor::test::ScopedHome home;
    calvor::Engine engine;

    struct Expected
    {
        const char* name;
        const char* mnemonic;
        int stops;
        std::vector<const char*> links;
        bool swell, tremulant;
        float level;
    };
    // Listed in configuration order: each division links to those listed before it, so the Pedal
    // links to all three manuals.
    const Expected expected[] = {
        { "Manual III", "III", 15, {}, true, true, 0.2f },
        { "Manual II", "II", 14, { "Manual III" }, false, true, 0.2f },
        { "Manual I", "I", 13, { "Manual II", "Manual III" }, false, false, 0.0f },
        { "Pedal", "P", 12, { "Manual I", "Manual II", "Manual III" }, false, false, 0.0f },
    };

    ASSERT_EQ (engine.getNumDivisions(), 4);
    // Key switches 22 and 23 come out the same here and for every malformed file below.
    EXPECT_EQ (engine.getKeySwitches(), (std::set<int> { 22, 23 }));
    for (int d = 0; d < 4; ++d)
    {
        const auto& e = expected[d];
        auto& division = *engine.getDivision (d);
        EXPECT_EQ (division.name, e.name);
        EXPECT_EQ (division.mnemonic, e.mnemonic);
        EXPECT_EQ (division.getStopsCount(), e.stops) << e.name;
        EXPECT_EQ (division.hasSwell, e.swell);
        EXPECT_EQ (division.hasTremulant, e.tremulant);
        EXPECT_FLOAT_EQ (division.tremulantLevel, e.level);
        // Every division starts on MIDI channel 0 with all its links and stops disabled.
        EXPECT_EQ (division.midiChannel.load(), 0);
        ASSERT_EQ (division.getLinksCount(), (int) e.links.size());
        for (int l = 0; l < division.getLinksCount(); ++l)
        {
            EXPECT_EQ (division.getLinkByIndex (l)->division->name, e.links[(size_t) l]);
            EXPECT_FALSE (division.isLinkEnabled (l));
        }
        for (int s = 0; s < division.getStopsCount(); ++s)
            EXPECT_FALSE (division.isStopEnabled (s));
    }

    // Every stop keeps every rank the configuration names, zone by zone.
    const auto config = juce::JSON::parse (juce::String::fromUTF8 (BinaryData::default_organ_json, BinaryData::default_organ_jsonSize));
    for (int d = 0; d < 4; ++d)
    {
        // Stop s of the configuration must be stop s of the division, so none of the default's
        // stops may be dropped.
        const auto& stops = *config["divisions"][d]["stops"].getArray();
        for (int s = 0; s < stops.size(); ++s)
        {
            const auto& stopValue = stops.getReference (s);
            const auto* stop = engine.getDivision (d)->getStopByIndex (s);
            SCOPED_TRACE (stop->name);
            EXPECT_EQ (stop->name, stopValue["name"].toString());
            EXPECT_FLOAT_EQ (stop->gain, (float) stopValue["gain"]);
            EXPECT_FLOAT_EQ (stop->chiff, (float) stopValue["chiff"]);
            EXPECT_NE (stop->type, calvor::Stop::Unknown);

            if (stopValue.hasProperty ("pipe"))
            {
                const auto pipe = stopValue["pipe"];
                ASSERT_EQ (stop->zones.size(), 1u);
                // A pipe entry is either an array of rank names or a single name, and it gives
                // that many rankwaves in one zone.
                EXPECT_EQ ((int) stop->zones[0].rankwaves.size(), pipe.isArray() ? pipe.size() : 1);
            }
            else
            {
                const auto& zones = *stopValue["zones"].getArray();
                ASSERT_EQ ((int) stop->zones.size(), zones.size());
                for (int z = 0; z < zones.size(); ++z)
                {
                    EXPECT_EQ ((int) stop->zones[(size_t) z].rankwaves.size(), zones[z]["pipe"].size());
                    EXPECT_EQ (stop->zones[(size_t) z].keyRange.getStart(), (int) zones[z]["range"][0]);
                    // JSON ranges are inclusive and juce::Range is end-exclusive, so [40, 50]
                    // becomes Range (40, 51).
                    EXPECT_EQ (stop->zones[(size_t) z].keyRange.getEnd(), (int) zones[z]["range"][1] + 1);
                }
            }
        }
    }

    // Spot checks on the default: the fifth zone of Manual III's tenth stop uses I_melodia, and
    // the Pedal's ninth stop has fn and fd of 1 and 4.
    const auto* mixture = engine.getDivision (0)->getStopByIndex (9);
    EXPECT_EQ (mixture->name, "Mixture\nV");
    EXPECT_EQ (mixture->zones[4].rankwaves[0]->synth.name, "I_melodia");
    EXPECT_EQ (engine.getDivision (3)->getStopByIndex (8)->zones[0].rankwaves[0]->synth.fn, 1);
    EXPECT_EQ (engine.getDivision (3)->getStopByIndex (8)->zones[0].rankwaves[0]->synth.fd, 4);
}

TEST (OrganConfiguration, MalformedFilesAndEntries)
{
    struct Case
    {
        const char* json;
        int divisions;
    };
    // A missing divisions array, unparseable text and an object in place of the array all give no
    // divisions. Inside the array only objects become divisions, so the two named ones remain.
    for (const auto& c : { Case { "{}", 0 }, Case { "not json", 0 }, Case { R"({"divisions": {}})", 0 },
             Case { R"({"divisions": [1, {"name": "A"}, "x", [], {"name": "B"}]})", 2 } })
    {
        ScopedOrgan organ ({ { "A" } }, c.json);
        calvor::Engine engine;
        EXPECT_EQ (engine.getNumDivisions(), c.divisions) << c.json;
        EXPECT_EQ (engine.getKeySwitches(), (std::set<int> { 22, 23 }));
    }

    ScopedOrgan organ ({ { "A" } }, R"({"divisions": [
        {"name": "One", "link": ["Two", "Two", "Nobody"], "tremulant": true},
        {"name": "Two", "link": "One", "tremulant": false, "tremulant_level": 0.4,
         "stops": [{"name": "Lost", "pipe": "nothing"}, {"name": "Kept", "pipe": ["nothing", "A"]}]},
        {"name": "Two", "link": ["Two"]}
    ]})");
    calvor::Engine engine;
    auto& one = *engine.getDivision (0);
    auto& two = *engine.getDivision (1);
    // Of Two, Two and Nobody, the unknown name is dropped and both Two entries stay; the second
    // resolves to division 1, the first division named Two.
    EXPECT_EQ (one.getLinksCount(), 2);
    EXPECT_EQ (one.getLinkByIndex (1)->division, &two);
    // A tremulant without tremulant_level has level 0.
    EXPECT_FLOAT_EQ (one.tremulantLevel, 0.0f);
    EXPECT_EQ (two.getLinksCount(), 0); // a single text is not a list
    // With its tremulant off, Two's tremulant_level of 0.4 is not taken.
    EXPECT_FLOAT_EQ (two.tremulantLevel, 0.0f);
    // Lost names only an unknown rank and is dropped; Kept survives because A resolves even though
    // nothing does not.
    ASSERT_EQ (two.getStopsCount(), 1);
    EXPECT_EQ (two.getStopByIndex (0)->name, "Kept");
    // Division 2's link to Two resolves to division 1, the first of that name, not to itself.
    EXPECT_EQ (engine.getDivision (2)->getLinkByIndex (0)->division, &two);
}

} // namespace

namespace
{

// Numbers that are not finite count as missing keys; finite ones that would drive the output out
// of any sane range are held within what the configuration can mean.
TEST (OrganConfiguration, NumbersAreFiniteAndBounded)
{
    // The expected values 1, 0, 0 and 0 are what a missing key leaves, as the non-finite cases
    // show.
    struct Case
    {
        const char* entry; // key and value, in a stop or in the division
        float gain, chiff, tremulantLevel, detuneCents = 0.0f;
    };
    const Case cases[] = {
        { R"("gain": 2.5, "chiff": 0.7)", 2.5f, 0.7f, 0.0f },
        { R"("gain": "nan")", 1.0f, 0.0f, 0.0f },
        { R"("gain": "-inf")", 1.0f, 0.0f, 0.0f },
        { R"("gain": 1e400)", 1.0f, 0.0f, 0.0f },
        { R"("gain": 1e30)", calvor::Stop::maxGain, 0.0f, 0.0f },
        { R"("gain": -1e30)", -calvor::Stop::maxGain, 0.0f, 0.0f },
        { R"("chiff": "NaN")", 1.0f, 0.0f, 0.0f },
        { R"("chiff": 1e30)", 1.0f, calvor::Stop::maxChiff, 0.0f },
        { R"("detune": -1.4)", 1.0f, 0.0f, 0.0f, -1.4f },
        { R"("detune": "inf")", 1.0f, 0.0f, 0.0f, 0.0f },
        { R"("detune": 1e30)", 1.0f, 0.0f, 0.0f, calvor::Stop::maxDetuneCents },
        // Integers too long to read count as missing, round ones too (they once wrapped round).
        { R"("detune": 10000000000000000000)", 1.0f, 0.0f, 0.0f, 0.0f },
        { R"("detune": -10000000000000000000)", 1.0f, 0.0f, 0.0f, 0.0f },
        { R"("gain": -10000000000000000000, "chiff": 200000000000000000000)", 1.0f, 0.0f, 0.0f },
        // A number written as text reads as the number it says (the framework's own reading
        // wrapped an exponent round to 0, and a truth value's digits to false); an exponent too
        // long to read is 0 when the digits before it are.
        { R"("gain": "1e2147483648", "chiff": "-4e4294967297")", 1.0f, 0.0f, 0.0f },
        { R"("gain": 0e1000000, "detune": "25e-9999999")", 0.0f, 0.0f, 0.0f, 0.0f },
        { R"("tremulant": "4294967296", "tremulant_level": "0.3")", 1.0f, 0.0f, 0.3f },
        { R"("tremulant_level": "nan")", 1.0f, 0.0f, 0.0f },
        { R"("tremulant_level": 0.3)", 1.0f, 0.0f, 0.3f },
        { R"("tremulant_level": 1e30)", 1.0f, 0.0f, calvor::Division::maxTremulantLevel },
    };

    // One division per case, holding one stop.
    juce::StringArray divisions;
    // Each case becomes one division: an entry naming tremulant goes on the division, any other
    // entry on its stop. The first case yields {"name": "D", "tremulant": true, "stops": [{"name":
    // "S", "pipe": "A", "gain": 2.5, "chiff": 0.7}]}.
    for (const auto& c : cases)
    {
        const juce::String entry (c.entry);
        const bool forDivision = entry.contains ("tremulant");
        // Every division has its tremulant on so that its tremulant_level is read; the case that
        // writes tremulant again must still leave it on to reach its level of 0.3.
        divisions.add (R"({"name": "D", "tremulant": true, )" + (forDivision ? entry + ", " : juce::String())
            + R"("stops": [{"name": "S", "pipe": "A")" + (forDivision ? juce::String() : ", " + entry) + "}]}");
    }
    {
        // Kept in its own block so that this ScopedOrgan ends before the one for the zones is
        // made.
        ScopedOrgan organ ({ { "A" } }, R"({"divisions": [)" + divisions.joinIntoString (", ") + "]}");
        calvor::Engine engine;
        // There must be as many divisions as cases: no bad number may drop a division or its stop.
        ASSERT_EQ (engine.getNumDivisions(), (int) std::size (cases));
        for (int d = 0; d < engine.getNumDivisions(); ++d)
        {
            const auto& c = cases[d];
            auto& division = *engine.getDivision (d);
            ASSERT_EQ (division.getStopsCount(), 1) << c.entry;
            // Compared exactly, since a bounded value must equal maxGain or maxChiff itself.
            EXPECT_EQ (division.getStopByIndex (0)->gain, c.gain) << c.entry;
            EXPECT_EQ (division.getStopByIndex (0)->chiff, c.chiff) << c.entry;
            EXPECT_FLOAT_EQ (division.getStopByIndex (0)->detuneCents, c.detuneCents) << c.entry;
            // detune is the frequency ratio less one: -1.4 cents gives exp2 (-1.4 / 1200) - 1,
            // about -0.000808.
            EXPECT_NEAR (division.getStopByIndex (0)->detune, std::exp2 (c.detuneCents / 1200.0) - 1.0, 1.0e-9) << c.entry;
            EXPECT_EQ (division.tremulantLevel, c.tremulantLevel) << c.entry;
        }
    }

    // A zone bound that is not finite leaves the zone without keys, as a missing bound does.
    ScopedOrgan organ ({ { "A" } }, R"({"divisions": [{"name": "D", "stops": [{"name": "S", "zones": [
        {"range": ["nan", 60], "pipe": "A"}, {"range": [40, "inf"], "pipe": "A"}, {"range": [40, 50], "pipe": "A"}]}]}]})");
    calvor::Engine engine;
    const auto& zones = engine.getDivision (0)->getStopByIndex (0)->zones;
    ASSERT_EQ (zones.size(), 3u);
    EXPECT_TRUE (zones[0].keyRange.isEmpty());
    EXPECT_TRUE (zones[1].keyRange.isEmpty());
    // Only the zone with two finite bounds keeps its keys.
    EXPECT_EQ (zones[2].keyRange, juce::Range<int> (40, 51));
}

} // namespace

// The 85 embedded stop definitions: their place in the resource table, their names, ranges and
// pitch ratios in the store, the committed files against the voicing program, the traits of each
// family on generated pipes (against the published spectra of its kind), the sound of every pipe,
// the balance of the default organ, the steadiness of its stops of two ranks at one pitch, its
// ensemble (stops of one pitch drawing against each other, in tune), the chiff its highest
// mixtures sustain, and its headroom through the engine.

#include "../tools/voicing/ensemble.h"
#include "../tools/voicing/organmeasure.h"
#include "../tools/voicing/pipeanalysis.h"
#include "../tools/voicing/voicing.h"

#include "calvor/globals.h"
#include "support/scopedhome.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

using namespace calvor;

namespace
{
constexpr int firstDefinition = 17;

/** The definitions in table order, each with its form. */
const std::vector<std::pair<const char*, bool>>& expectedFiles()
{
    static const std::vector<std::pair<const char*, bool>> files = [] {
        std::vector<std::pair<const char*, bool>> list;
        for (const auto* name : { "III_cymbel", "III_flautodolce4", "III_principal_8", "II_cornet1", "II_cornet2",
                 "II_cornet3", "II_cornet4", "II_cornet5", "II_flautodolce4", "I_cymbel", "I_melodia",
                 "I_mixtur5fach", "I_octave_1", "I_octave_2", "I_principal_4", "I_principal_8",
                 "I_quinte_223", "I_quinte_513", "I_trumpet", "P_mixtur5fach", "P_octave_1",
                 "P_octave_2", "P_principal_16", "P_principal_4", "P_principal_8", "P_quinte_223",
                 "P_quinte_513", "P_trumpet", "bassoon", "bombarde", "bourdon16", "celesta",
                 "cromhorne" })
            list.emplace_back (name, false);
        for (const auto* name : { "III_bassoon", "III_violin_8", "II_quint_113", "I_fourniture5", "I_octave_29th",
                 "I_principal_16", "I_principal_5th", "I_quint_26th", "I_trumpet4", "P_flute8",
                 "P_violoncell_8", "harm12", "harm15", "harm17", "harm19", "harm1_2", "harm1",
                 "harm22", "harm24", "harm26", "harm29", "harm33", "harm36", "harm5", "harm8",
                 "vox_humana" })
            list.emplace_back (name, true);
        for (const auto* name : { "flute2", "flute4", "flute8", "gemshorn8", "harmflute8", "mixtur1", "mixtur2",
                 "mixtur3", "mixtur4", "mixtur5", "nasard", "new_oboe_kx", "none", "ottavina2",
                 "quintadena", "quintflute", "rohrflute4", "rohrflute8", "septime", "sesqualtera",
                 "sifflet1", "suabile", "superoctave2", "tertia", "tibia8", "trombone" })
            list.emplace_back (name, false);
        return list;
    }();
    return files;
}

/** Pitch ratio by name; 1/1 for every name not listed. */
std::pair<int, int> expectedRatio (const juce::String& name)
{
    static const std::map<juce::String, std::pair<int, int>> ratios = [] {
        std::map<juce::String, std::pair<int, int>> m;
        auto set = [&m] (int fn, int fd, std::initializer_list<const char*> names) {
            for (const auto* n : names)
                m[n] = { fn, fd };
        };
        set (1, 4, { "bombarde" });
        set (1, 2, { "P_principal_16", "bassoon", "bourdon16", "III_bassoon", "I_principal_16", "harm1_2", "trombone" });
        set (3, 4, { "mixtur4" });
        set (3, 2, { "I_quinte_513", "P_quinte_513", "I_principal_5th", "harm5" });
        set (2, 1, { "III_flautodolce4", "II_cornet2", "II_flautodolce4", "I_principal_4", "P_principal_4", "I_fourniture5", "I_trumpet4", "harm8", "flute4", "rohrflute4" });
        set (3, 1, { "II_cornet3", "I_quinte_223", "P_quinte_223", "harm12", "nasard", "quintflute" });
        set (4, 1, { "II_cornet4", "I_octave_2", "P_octave_2", "harm15", "flute2", "mixtur2", "mixtur3", "ottavina2", "superoctave2" });
        set (5, 1, { "II_cornet5", "harm17", "tertia" });
        set (6, 1, { "II_quint_113", "harm19" });
        set (8, 1, { "I_octave_1", "P_octave_1", "harm22", "sifflet1" });
        set (10, 1, { "harm24" });
        set (12, 1, { "I_quint_26th", "harm26" });
        set (16, 1, { "I_octave_29th", "harm29" });
        set (24, 1, { "harm33" });
        set (32, 1, { "harm36" });
        return m;
    }();
    const auto found = ratios.find (name);
    return found != ratios.end() ? found->second : std::pair<int, int> { 1, 1 };
}

int expectedHighestNote (const juce::String& name)
{
    static const std::set<juce::String> pedal { "P_mixtur5fach", "P_octave_1", "P_octave_2", "P_principal_16",
        "P_principal_4", "P_principal_8", "P_quinte_223", "P_quinte_513",
        "P_trumpet", "P_flute8", "P_violoncell_8", "bassoon", "bombarde",
        "bourdon16", "trombone" };
    return pedal.count (name) != 0 ? 67 : 96;
}

juce::MemoryBlock resource (const juce::String& resourceName)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource (resourceName.toRawUTF8(), size);
    return data != nullptr ? juce::MemoryBlock (data, (size_t) size) : juce::MemoryBlock();
}

/** Every rank name the default organ configuration mentions, in stops and in zones. */
juce::StringArray defaultOrganRankNames()
{
    juce::StringArray names;
    const auto config = voicing::defaultOrganConfiguration();
    for (const auto& division : *config["divisions"].getArray())
        for (const auto& stop : *division["stops"].getArray())
        {
            names.addArray (voicing::pipeNames (stop["pipe"]));
            if (const auto* zones = stop["zones"].getArray())
                for (const auto& zone : *zones)
                    names.addArray (voicing::pipeNames (zone["pipe"]));
        }
    names.removeDuplicates (false);
    return names;
}

/** Whether the generator makes any partial of a pipe: some harmonic at -80 dB or more whose
    frequency stays within 0.45 times the sample rate. */
bool sounds (const Addsynth& synth, const Pipewave& pipe)
{
    const float f = pipe.getPipeFrequency() + synth.n_off[pipe.noteIndex] + 3.0f * synth.n_ran[pipe.noteIndex];
    for (int h = 0; h < HN_func::numHarmonics && f * (float) (h + 1) <= 0.45f * 44100.0f; ++h)
        if (synth.h_lev.curves[(size_t) h][pipe.noteIndex] >= -80.0f)
            return true;
    return false;
}

double powerOf (const voicing::PipeSpectrum& s, std::initializer_list<int> harmonics)
{
    double sum = 0.0;
    for (const int h : harmonics)
        sum += s.amplitude[(size_t) h - 1] * s.amplitude[(size_t) h - 1];
    return sum;
}

double cents (double ratio)
{
    return 1200.0 * std::log2 (ratio);
}

class StopDefinitions : public testing::Test
{
protected:
    void SetUp() override { Pipewave::getGenerationRandom().setSeed (20240607); }

    /** The store's definition of a name; the test fails when it is missing. */
    Addsynth& stored (const juce::String& name)
    {
        auto* synth = model.getStopByName (name);
        if (synth == nullptr)
        {
            ADD_FAILURE() << "no definition " << name;
            static Addsynth empty;
            return empty;
        }
        return *synth;
    }

    test::ScopedHome home;
    Model model;
};
} // namespace

//==============================================================================
TEST_F (StopDefinitions, FollowTheFirstSeventeenResourcesInTableOrder)
{
    const auto& files = expectedFiles();
    ASSERT_EQ (files.size(), 85u);
    ASSERT_EQ (BinaryData::namedResourceListSize, firstDefinition + 85);

    for (size_t i = 0; i < files.size(); ++i)
    {
        const juce::String original = juce::String (files[i].first) + (files[i].second ? "_cv0.json" : ".cv0");
        SCOPED_TRACE (original);
        EXPECT_STREQ (BinaryData::originalFilenames[firstDefinition + (int) i], original.toRawUTF8());
        EXPECT_STREQ (BinaryData::namedResourceList[firstDefinition + (int) i],
            original.replaceCharacter ('.', '_').toRawUTF8());
    }
}

TEST_F (StopDefinitions, StoreHoldsEveryNameWithItsRangeRatioAndForm)
{
    const auto& files = expectedFiles();
    EXPECT_EQ (model.synths.size(), (int) files.size());

    for (size_t i = 0; i < files.size(); ++i)
    {
        const juce::String name (files[i].first);
        SCOPED_TRACE (name);
        EXPECT_EQ (model.getStopNames()[(int) i], name); // load order is table order

        const auto& synth = stored (name);
        EXPECT_EQ (synth.note_min, 36);
        EXPECT_EQ (synth.note_max, expectedHighestNote (name));
        EXPECT_EQ (std::make_pair ((int) synth.fn, (int) synth.fd), expectedRatio (name));

        const auto bytes = resource (BinaryData::namedResourceList[firstDefinition + (int) i]);
        if (files[i].second)
        {
            const auto json = juce::JSON::parse (bytes.toString());
            EXPECT_EQ ((int) json["version"], 2);
            EXPECT_EQ ((int) json["n_harm"], 64);
            ASSERT_NE (json["h_lev"].getArray(), nullptr);
            EXPECT_EQ (json["h_lev"].getArray()->size(), 64);
            EXPECT_EQ (json["n_vol"]["values"].getArray()->size(), 11);
        }
        else
        {
            EXPECT_EQ (bytes.getSize(), (size_t) Addsynth::fileSize);
        }
    }

    for (const auto& name : defaultOrganRankNames())
        EXPECT_NE (model.getStopByName (name), nullptr) << name;
}

TEST_F (StopDefinitions, CommittedFilesAreWhatTheVoicingWrites)
{
    const auto& table = voicing::definitions();
    ASSERT_EQ (table.size(), expectedFiles().size());

    for (size_t i = 0; i < table.size(); ++i)
    {
        const auto& d = table[i];
        SCOPED_TRACE (d.fileName());
        EXPECT_STREQ (d.name, expectedFiles()[i].first);
        EXPECT_EQ (d.json, expectedFiles()[i].second);

        const auto stored = resource (d.resourceName());
        const auto made = voicing::fileContents (d);
        EXPECT_TRUE (stored == made) << "the committed file (" << stored.getSize() << " bytes) differs from the "
                                     << "voicing program's (" << made.getSize() << " bytes); build the target "
                                     << "calvor_make_stop_definitions";
    }
}

//==============================================================================
TEST_F (StopDefinitions, StoppedFlutesAndTheCromorneSoundTheOddHarmonics)
{
    // Over the compass: the even harmonics 2 to 8 carry at least 12 dB less than the odd 1 to 7.
    for (const auto* name : { "bourdon16", "quintflute", "flute8", "nasard", "rohrflute4", "rohrflute8", "quintadena" })
    {
        auto rank = voicing::makeRank (stored (name));
        for (int key = rank->noteMin; key <= rank->noteMax; key += 12)
        {
            SCOPED_TRACE (juce::String (name) + " key " + juce::String (key));
            const auto s = voicing::analysePipe (*voicing::generatePipe (*rank, key));
            EXPECT_LT (voicing::powerToDb (powerOf (s, { 2, 4, 6, 8 })),
                voicing::powerToDb (powerOf (s, { 1, 3, 5, 7 })) - 12.0);
        }
    }

    // The quintadena's twelfth stands within 6 dB of its fundamental.
    {
        auto rank = voicing::makeRank (stored ("quintadena"));
        const auto s = voicing::analysePipe (*voicing::generatePipe (*rank, 60));
        EXPECT_GT (s.harmonicDb (3), s.harmonicDb (1) - 6.0);
    }

    // The cromorne in the lower part of its spectrum (harmonics up to 1.5 kHz), up to middle C; an
    // open flue stop of the same pitch does not pass the same test.
    for (const auto* name : { "cromhorne", "I_principal_8", "gemshorn8" })
    {
        auto rank = voicing::makeRank (stored (name));
        for (int key = 36; key <= 60; key += 6)
        {
            SCOPED_TRACE (juce::String (name) + " key " + juce::String (key));
            const auto s = voicing::analysePipe (*voicing::generatePipe (*rank, key));
            double odd = 0.0, even = 0.0;
            for (int h = 1; h * s.frequency <= 1500.0; ++h)
                (h % 2 == 0 ? even : odd) += s.amplitude[(size_t) h - 1] * s.amplitude[(size_t) h - 1];
            const bool oddDominates = voicing::powerToDb (even) < voicing::powerToDb (odd) - 12.0;
            EXPECT_EQ (oddDominates, juce::String (name) == "cromhorne");
        }
    }
}

TEST_F (StopDefinitions, EveryFamilyFollowsItsPublishedSpectrumFromBassToTreble)
{
    // Every definition of a family with a published reference, at the keys whose pipes lie nearest
    // C2, C4 and C6: each harmonic up to 10 kHz that the reference puts within 45 dB of its
    // strongest stands within 6 dB of it (composite ranks against the sum of their pitches).
    for (const auto& d : voicing::definitions())
    {
        if (voicing::referenceFor (d.voice.family) == nullptr)
            continue;
        auto& synth = stored (d.name);
        for (const double anchor : voicing::Reference::anchors)
        {
            const int key = juce::jlimit (d.noteMin, d.noteMax,
                36 + juce::roundToInt (12.0 * std::log2 (anchor * d.fd / (voicing::Reference::anchors[0] * d.fn))));
            const auto c = voicing::compareWithReference (d, synth, key);
            int counted = 0;
            for (int h = 1; h <= 64; ++h)
                if (c.counted[(size_t) h - 1])
                {
                    ++counted;
                    EXPECT_NEAR (c.measured[(size_t) h - 1], c.reference[(size_t) h - 1], 6.0)
                        << d.name << " key " << key << " harmonic " << h;
                }
            EXPECT_GT (counted, 0) << d.name << " key " << key;
        }
    }
}

TEST_F (StopDefinitions, ReedsKeepAStrongFundamentalInTheBassAndSomeHarmonicsInTheTreble)
{
    for (const auto* name : { "I_trumpet", "new_oboe_kx", "III_bassoon", "cromhorne", "vox_humana", "trombone", "bombarde" })
    {
        auto rank = voicing::makeRank (stored (name));
        {
            // The lowest pipe: the fundamental within 10 dB of the strongest harmonic.
            const auto s = voicing::analysePipe (*voicing::generatePipe (*rank, rank->noteMin));
            double top = 0.0;
            for (const double a : s.amplitude)
                top = std::max (top, a);
            EXPECT_GT (s.harmonicDb (1), 20.0 * std::log10 (top) - 10.0) << name;
        }
        // The top pipes: the 2nd and 3rd harmonics within 30 dB of the fundamental where the
        // generator makes them (below 10 kHz).
        for (int key = rank->noteMax - 12; key <= rank->noteMax; key += 6)
        {
            const auto s = voicing::analysePipe (*voicing::generatePipe (*rank, key));
            for (int h = 2; h <= 3; ++h)
                if (h * s.frequency < 10000.0)
                {
                    EXPECT_GT (s.harmonicDb (h), s.harmonicDb (1) - 30.0) << name << " key " << key << " harmonic " << h;
                }
        }
    }
}

TEST_F (StopDefinitions, HarmonicRanksAreNearlyPure)
{
    for (const auto& d : voicing::definitions())
    {
        if (juce::String (d.voice.family) != "harmonic rank")
            continue;
        auto& synth = stored (d.name);
        auto rank = voicing::makeRank (synth);
        for (int key = 36; key <= 96; key += 6)
        {
            auto* pipe = rank->pipes.getUnchecked (key - rank->noteMin);
            if (! sounds (synth, *pipe))
                continue;
            SCOPED_TRACE (juce::String (d.name) + " key " + juce::String (key));
            pipe->prepateToPlay (44100.0f);
            const auto s = voicing::analysePipe (*pipe);
            for (int h = 2; h <= 64; ++h)
                EXPECT_LT (s.harmonicDb (h), s.harmonicDb (1) - 20.0) << "harmonic " << h;
        }
    }
}

TEST_F (StopDefinitions, TheCelesteBeatsAFewCentsSharpAgainstTheViolin)
{
    auto violin = voicing::makeRank (stored ("III_violin_8"));
    auto celeste = voicing::makeRank (stored ("celesta"));
    for (int key = 36; key <= 96; key += 12)
    {
        SCOPED_TRACE (key);
        const double nominal = violin->pipes.getUnchecked (key - 36)->getPipeFrequency();
        const double v = voicing::analysePipe (*voicing::generatePipe (*violin, key)).frequency;
        const double c = voicing::analysePipe (*voicing::generatePipe (*celeste, key)).frequency;
        EXPECT_NEAR (cents (v / nominal), 0.0, 1.5);
        EXPECT_GT (cents (c / nominal), 3.0);
        EXPECT_LT (cents (c / nominal), 12.0);
        EXPECT_GT (cents (c / v), 2.0);
    }
}

TEST_F (StopDefinitions, EveryPipeSoundsFiniteAudioButTheSilentDefinition)
{
    // Every pipe of every definition except "none" is generated and heard, unless its pitch lies
    // above what the generator synthesises (the top notes of the ranks pitched 10 or more times
    // above unison); the default organ never plays such a pipe.
    std::set<juce::String> aboveTheLimit;
    for (const auto& d : voicing::definitions())
    {
        auto& synth = stored (d.name);
        auto rank = voicing::makeRank (synth);
        for (auto* pipe : rank->pipes)
        {
            const bool expected = ! d.isSilent() && sounds (synth, *pipe);
            if (! expected && ! d.isSilent())
                aboveTheLimit.insert (d.name);

            pipe->prepateToPlay (44100.0f);
            double peak = 0.0;
            bool finite = true;
            for (const float x : pipe->wave)
            {
                finite = finite && std::isfinite (x);
                peak = std::max (peak, (double) std::abs (x));
            }
            const int key = synth.note_min + pipe->noteIndex;
            EXPECT_TRUE (finite) << d.name << " key " << key;
            if (expected)
                EXPECT_GT (peak, 1.0e-4) << d.name << " key " << key;
            else
                EXPECT_EQ (peak, 0.0) << d.name << " key " << key;
            pipe->wave = {}; // keep the memory of the test small
        }
    }
    EXPECT_EQ (aboveTheLimit, (std::set<juce::String> { "harm24", "harm26", "harm29", "harm33", "harm36", "I_quint_26th", "I_octave_29th" }));

    std::map<juce::String, std::unique_ptr<Rankwave>> ranks;
    const auto config = voicing::defaultOrganConfiguration();
    for (const auto& division : *config["divisions"].getArray())
        for (const auto& stop : *division["stops"].getArray())
            for (int key = 36; key <= 96; ++key)
                for (const auto& name : voicing::ranksAt (stop, key))
                {
                    auto& synth = stored (name);
                    if (key > synth.note_max)
                        continue;
                    auto& rank = ranks[name];
                    if (rank == nullptr)
                        rank = voicing::makeRank (synth);
                    EXPECT_TRUE (sounds (synth, *rank->pipes.getUnchecked (key - rank->noteMin)))
                        << stop["name"].toString() << " " << name << " key " << key;
                }
}

//==============================================================================
TEST_F (StopDefinitions, DefaultOrganStopsBalanceWithinTheirFamilyAndChorusRanksBlend)
{
    // The loudness measure: a 1 kHz sine at full scale reads -3.01 LUFS.
    EXPECT_NEAR (voicing::loudnessOf (voicing::kWeightedPower (997.0, 1.0)), -3.01, 0.01);

    const auto stops = voicing::defaultOrganBalance ([this] (const juce::String& name) { return model.getStopByName (name); });
    ASSERT_EQ (stops.size(), 54u);

    std::map<juce::String, double> byName;
    for (const auto& s : stops)
    {
        SCOPED_TRACE ((s.division + " " + s.name).toStdString());
        byName[s.division + " " + s.name] = s.loudness;

        // Every stop within 10 dB of the median of its type: the Great's Open Diapason and the
        // chorus reeds stand farthest above the rest of their types, by design.
        EXPECT_LE (std::abs (s.deviation), 10.0);

        // Every rank of a chorus (three ranks or more) within 6 dB of the strongest; tierce ranks,
        // voiced softer in a mixture, within 22 dB.
        if (s.ranks.size() >= 3)
        {
            const double top = *std::max_element (s.rankLoudness.begin(), s.rankLoudness.end());
            for (int r = 0; r < s.ranks.size(); ++r)
                EXPECT_GT (s.rankLoudness[(size_t) r], top - (s.ranks[r] == "tertia" ? 22.0 : 6.0)) << s.ranks[r];
        }
    }

    // Families: the principals stand above the flutes, the céleste with the violin it beats against.
    EXPECT_NEAR (byName["Manual III Celeste 8"], byName["Manual III Violin 8"], 1.0);
    EXPECT_GT (byName["Manual II Open Diapason 8"], byName["Manual II Chimney Flute 8"] + 3.0);
}

TEST_F (StopDefinitions, DefaultOrganKeepsTheRelationsOfATypicalOrgan)
{
    const auto lookup = [this] (const juce::String& name) { return model.getStopByName (name); };
    const auto stops = voicing::defaultOrganBalance (lookup);
    std::map<juce::String, double> byName;
    for (const auto& s : stops)
        byName[s.division + " " + s.name] = s.loudness;
    const double diapason = byName["Manual I Open Diapason 8"];

    for (const auto& s : stops)
    {
        if (s.division == "Pedal")
            continue;
        SCOPED_TRACE ((s.division + " " + s.name).toStdString());
        const bool chorusReed = s.name.startsWith ("Trumpet 8") || s.name.startsWith ("Cornopean");
        // Flutes and strings under the principals.
        if (s.type == "flute" || s.type == "string" || s.name.startsWith ("Violin"))
        {
            EXPECT_LT (s.loudness, diapason - 4.0);
        }
        // Mixtures at or under the chorus they crown.
        if (s.name.startsWith ("Mixture") || s.name.startsWith ("Fourniture") || s.name.startsWith ("Cymbel")
            || s.name.startsWith ("Sesquialtera"))
        {
            EXPECT_LE (s.loudness, diapason);
        }
        // The chorus reed of a manual is its loudest stop.
        for (const auto& other : stops)
            if (chorusReed && other.division == s.division && &other != &s)
            {
                EXPECT_GT (s.loudness, other.loudness) << other.name;
            }
    }
    EXPECT_LT (byName["Manual III Vox Humana 8"], byName["Manual III Open Diapason 8"] - 6.0);
    EXPECT_LT (byName["Manual III Vox Humana 8"], diapason - 6.0);

    // No break of a mixture changes its loudness by more than 2 dB.
    const auto steps = voicing::mixtureBreakSteps (lookup);
    EXPECT_GE (steps.size(), 16u);
    for (const auto& b : steps)
        EXPECT_LE (std::abs (b.step()), 2.0) << b.stop << " key " << b.key;
}

TEST_F (StopDefinitions, StopsOfTwoRanksAtOnePitchHoldAHeldNoteSteady)
{
    // The Cornopean (two reeds at unison) and the manual mixtures whose ranks double above a break:
    // a held note keeps its level within 1.5 dB over 4 s. So does the Pedal's Mixture IV, whose
    // composite rank sounds beside the stop's 2 2/3, 2 and 1 ranks without doubling them.
    const auto lookup = [this] (const juce::String& name) { return model.getStopByName (name); };
    auto stops = voicing::unisonStops (lookup, 12);
    const auto config = voicing::defaultOrganConfiguration();
    for (const auto& division : *config["divisions"].getArray())
        for (const auto& stop : *division["stops"].getArray())
            if (division["name"].toString() == "Pedal" && stop["name"].toString() == "Mixture\nIV")
                stops.push_back ({ "Pedal Mixture IV", stop, 1.0, { 36, 48, 60 } });
    std::set<juce::String> checked;
    for (const auto& u : stops)
    {
        checked.insert (u.name);
        for (const int key : u.keys)
            EXPECT_LE (voicing::stopSwing (lookup, u.stop, key, 4.0, 2), 1.5) << u.name << " key " << key;
    }
    EXPECT_EQ (checked, (std::set<juce::String> { "Manual III Cornopean 8", "Manual III Mixture V", "Manual I Mixture III", "Pedal Mixture IV" }));

    // A celeste stays a celeste: its pair with the violin beats.
    EXPECT_GT (voicing::heldNoteSwing ({ &stored ("III_violin_8"), &stored ("celesta") }, { 1.0, 1.0 }, 60, 4.0, 7), 3.0);
}

TEST_F (StopDefinitions, FullOrganKeepsHeadroomWhileTheDiapasonKeepsItsLoudness)
{
    // Through the engine at 48 kHz and the host parameters' defaults: every stop and coupler, six
    // keys and a pedal key held 2.5 s and released; the Great's Open Diapason 8 alone at middle C.
    EXPECT_LE (voicing::fullOrganPeak(), -1.0);
    const double diapason = voicing::stopLoudness ("Manual I", "Open Diapason 8", 60);
    EXPECT_GE (diapason, -40.0);
    EXPECT_LE (diapason, -34.0);
}

//==============================================================================
TEST_F (StopDefinitions, StopsOfOnePitchDrawAgainstEachOtherAndStayInTune)
{
    const auto lookup = [this] (const juce::String& name) { return model.getStopByName (name); };

    // Every pipe as its stop sounds it within 2 cents of the temperament, the céleste excepted.
    juce::String where;
    EXPECT_LE (std::abs (voicing::largestTuningDeviation (lookup, where)), 2.0) << where;

    // Stops sounding middle C together beat at most 2 Hz; within Manual I, Manual II and the
    // Pedal at least 0.1 Hz (Manual III's eight unison stops cannot all stand that far apart
    // within the tuning's 2 cents). Stops sounding one pipe from two manuals beat too.
    std::map<std::pair<juce::String, juce::String>, voicing::UnisonPair> byNames;
    for (const auto& p : voicing::unisonPairs (lookup))
    {
        byNames[{ p.a.fullName(), p.b.fullName() }] = byNames[{ p.b.fullName(), p.a.fullName() }] = p;
        if (std::abs (p.pitch - 1.0) > 1.0e-9)
            continue;
        SCOPED_TRACE ((p.a.fullName() + " + " + p.b.fullName()).toStdString());
        EXPECT_LE (p.beat, 2.0);
        if (p.a.division == p.b.division && p.a.division != "Manual III")
        {
            EXPECT_GE (p.beat, 0.1);
        }
    }

    // Pairs as organists draw them: they beat slowly, and held together their long-term level is
    // the sum of their powers (pipes adding as one would stand up to 3 dB above it).
    voicing::PipeCache cache (lookup);
    const std::pair<const char*, const char*> pairs[] {
        { "Manual I Open Diapason 8", "Manual II Open Diapason 8" }, // one pipe from two manuals
        { "Manual I Open Diapason 8", "Manual III Open Diapason 8" },
        { "Manual I Principal 4", "Manual II Principal 4" },
        { "Manual II Principal 4", "Manual III Principal 4" },
        { "Manual I Open Diapason 8", "Manual I Harmonic Flute 8" },
        { "Manual I Open Diapason 8", "Manual I Trumpet 8" },
        { "Manual III Stopt Diapason 8", "Manual III Vox Humana 8" },
        { "Manual III Stopt Diapason 8", "Manual III Oboe 8" },
        { "Manual II Chimney Flute 8", "Manual II Cromorne 8" },
        { "Pedal Principal 8", "Pedal Violoncell 8" },
    };
    for (const auto& [first, second] : pairs)
    {
        SCOPED_TRACE (juce::String (first) + " + " + second);
        const auto found = byNames.find ({ first, second });
        ASSERT_NE (found, byNames.end());
        EXPECT_GE (found->second.beat, 0.1);
        EXPECT_LE (found->second.beat, 2.0);
        EXPECT_NEAR (voicing::pairLevelAgainstPowerSum (cache, found->second.a, found->second.b), 0.0, 1.5);
    }
}

TEST_F (StopDefinitions, AddingAStopNeverMakesAHeldNoteQuieter)
{
    const auto lookup = [this] (const juce::String& name) { return model.getStopByName (name); };
    voicing::PipeCache cache (lookup);

    // The Principal 4 drawn to the Open Diapason 8 on each of 25 keys: the partial they share
    // beats instead of cancelling on some keys.
    const auto diapason = voicing::organStop ("Manual I", "Open Diapason 8");
    const auto principal = voicing::organStop ("Manual I", "Principal 4");
    for (int key = 48; key <= 72; ++key)
        EXPECT_GE (voicing::additionStep (cache, { diapason }, principal, { key }), -0.5) << "key " << key;

    // A chord as a chorus is built up on it, the same pipes from another manual included.
    std::vector<voicing::OrganStop> held { diapason };
    for (const auto& [division, name] : { std::pair { "Manual I", "Principal 4" }, { "Manual I", "Fifteenth 2" },
             { "Manual I", "Mixture III" }, { "Manual II", "Open Diapason 8" }, { "Manual III", "Principal 4" },
             { "Manual I", "Harmonic Flute 8" }, { "Manual I", "Trumpet 8" } })
    {
        const auto stop = voicing::organStop (division, name);
        EXPECT_GE (voicing::additionStep (cache, held, stop, { 60, 64, 67 }), -0.5) << stop.fullName();
        held.push_back (stop);
    }
}

TEST_F (StopDefinitions, HighMixturesSpeakWithAChiffAndSustainLittleOfIt)
{
    // At C6, where their highest ranks stand: what the chiff sustains lies 25 to 35 dB under the
    // tone, as the wind noise of recorded pipes does, while its speech at the attack stands out.
    for (const auto& [division, stop] : { std::pair { "Manual II", "Cymbel VII" }, { "Manual I", "Fourniture IV" } })
    {
        double attack = 0.0;
        const double sustained = voicing::sustainedChiff (division, stop, 84, &attack);
        EXPECT_LE (sustained, -25.0) << stop;
        EXPECT_GE (sustained, -35.0) << stop;
        EXPECT_GE (attack, -20.0) << stop;
    }
}

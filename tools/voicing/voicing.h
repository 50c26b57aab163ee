#pragma once

// Voicing of the 85 embedded stop definitions: a table of families (voices) and of the definitions
// made from them, and the computation of every curve. The voicing program writes the definitions
// through the project's own writers (Addsynth::write and Addsynth::toVar); the tests regenerate them
// from this header and compare them with the committed files.
//
// How a definition is made, at each of the eleven points of its curves (MIDI notes 36, 42, ..., 96):
//   - spectrum: the family's harmonic levels (below) at the pipe's frequency; a composite rank (a
//     mixture, the sesquialtera, the septime) sums the spectra of its constituent pitches, each a
//     harmonic of the definition's own pitch, and changes them at its breaks; the strongest partial
//     is 0 dB, partials more than 72 dB below it are left out;
//   - regulation: n_vol gives the pipe at middle C the definition's loudness (K-weighted, ITU-R
//     BS.1770-4, 2015), and elsewhere a level that follows the family's slope in dB per octave, so
//     that a rank speaks evenly over the compass; pipes whose pitch lies above 5 kHz lose a further
//     6 dB per octave, at middle C too, so the highest ranks of a mixture stay below the others;
//   - speech: the fundamental's attack (n_att, h_att of harmonic 1) lasts a number of periods of the
//     pipe, within bounds; upper harmonics speak faster (flues) or slower (reeds), the octave and the
//     upper harmonics of flue pipes with an overshoot (h_atp); the attack starts n_atd cents off;
//   - release: n_dct is the time a resonator of quality factor Q needs to fall 20 dB,
//     2.3 Q / (pi f), within 0.04 to 0.6 s; n_dcd a small fall of pitch as the wind dies;
//   - tuning: no random offset (n_ran 0): the pipes of a key are tuned to one pitch, so that two ranks
//     of a stop at unison (a reed of two ranks, the doubled ranks of a mixture above a break) do not
//     beat; the celeste has its detuning (n_off). The slow drift of the held pipe (n_ins) stays.
//     The stops are tuned apart instead: the organ configuration gives each stop a tuning offset
//     ("detune", within 1.45 cents) that its voices play every pipe with, so that stops sounding
//     one pitch, or one pipe from two manuals, draw against each other slowly while the ranks of
//     one stop stay together (tools/voicing/ensemble.h measures it);
//   - spectra: the published spectra of the family (references.h), at the pipe's pitch;
//   - voicing scatter: h_ran, the spread of each harmonic from pipe to pipe, 0.25 dB for the
//     fundamental and 0.5 to 2 dB for the upper harmonics.
//
// The acoustic figures each family rests on, as we read them in published measurements of organ
// pipes (approximate values read from the authors' spectra and tables; the harmonic spectra, with
// their further sources [PA], [ME], [LO], [RU], are tabulated in references.h):
//   [FR]  N. H. Fletcher, T. D. Rossing, The Physics of Musical Instruments, 2nd ed., 1998, ch. 16-17
//         (flue and reed pipes: spectra of diapason, flute, string and reed pipes; stopped pipes).
//   [FD]  N. H. Fletcher, L. M. Douglas, "Harmonic generation in organ pipes, recorders, and
//         flutes", J. Acoust. Soc. Am. 68, 1980.
//   [AM]  J. Angster, A. Miklos, "Documentation of the sound of a historical pipe organ", Applied
//         Acoustics 46, 1995 (spectra and attack transients of principal, flute and reed pipes).
//   [NF]  A. W. Nolle, T. Finch, "Starting transients of flue organ pipes in relation to pressure
//         rise time", J. Acoust. Soc. Am. 91, 1992.
//   [CA]  M. Castellengo, "Acoustical analysis of initial transients in flute-like instruments",
//         Acta Acustica 85, 1999.
//   [SU]  J. Sundberg, "Mensurens betydelse i oppna labialpipor" (the scaling of open flue pipes),
//         1966: narrower scales raise the upper harmonics.
//   [MA]  A. Miklos, J. Angster, S. Pitsch, T. D. Rossing, "Interaction of reed and resonator by
//         sound generation in a reed organ pipe", J. Acoust. Soc. Am. 119, 2006.

#include "loudness.h"
#include "references.h"

#include "calvor/addsynth.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <numeric>
#include <vector>

namespace calvor::voicing
{

constexpr double sampleRate = 44100.0;
constexpr double pitchOfA = 440.0;
/** The generator synthesises no partial above 0.45 times the sample rate. */
constexpr double highestPartial = 0.45 * sampleRate;
constexpr int middleC = 60;
constexpr int numHarmonics = HN_func::numHarmonics;
constexpr int numPoints = N_func::numPoints;
/** Loudness of the reference at middle C, in LUFS (the generated pipe, one channel, K-weighted).
    Every definition's level is given relative to it. */
constexpr double referenceLoudness = -41.3;
/** Partials further below the strongest are left out (the generator skips them). */
constexpr double floorLevel = -72.0;
constexpr float silentLevel = -100.0f;

/** Frequency of a key in a rank of pitch ratio fn/fd, equal temperament with A at 440 Hz. */
inline double keyFrequency (int key, int fn, int fd)
{
    return pitchOfA * fn / fd * std::pow (2.0, (key - 69) / 12.0);
}

//==============================================================================
/** Steady harmonic levels of a family, in dB; normalised later so that the strongest is 0 dB.
    Level of harmonic h of a pipe sounding f: the published spectrum of the family (references.h)
    at that pitch, with the family's own offset on the harmonics from the 2nd up (a scale wider or
    narrower than the measured pipes'), and a further fall of `rolloffPerOctave` dB per octave for
    partials above `rolloffFrom` Hz, where the recorded spectra end. */
struct Spectrum
{
    Reference reference;
    double upper = 0.0;
    double rolloffFrom = 8000.0;
    double rolloffPerOctave = 12.0;
    /** Reeds: high partials are made by the beating reed's closure more than by the resonator
        [MA], so every reed keeps at least the chorus reed's high partials (against its strongest
        partial), blending in from `tailFrom` to `tailFull` Hz. Two reeds sounding together at one
        pitch then also share the generator's loop oversampling (set by their partials above
        5.5 kHz), and with it the loop's pitch. */
    bool reedTail = false;
    double tailFrom = 3400.0;
    double tailFull = 4000.0;

    double level (int h, double fundamental) const
    {
        const double f = h * fundamental;
        double dB = reference.level (h, fundamental) + (h >= 2 ? upper : 0.0);
        if (reedTail && f > tailFrom)
        {
            double own = 0.0, chorus = 0.0;
            for (int k = 1; k <= numHarmonics; ++k)
            {
                own = std::max (own, reference.level (k, fundamental));
                chorus = std::max (chorus, chorusReedReference().level (k, fundamental));
            }
            const double tail = chorusReedReference().level (h, fundamental) - chorus + own;
            const double weight = std::min (1.0, std::log2 (f / tailFrom) / std::log2 (tailFull / tailFrom));
            dB += weight * std::max (0.0, tail - dB);
        }
        if (f > rolloffFrom)
            dB -= rolloffPerOctave * std::log2 (f / rolloffFrom);
        return dB;
    }
};

/** How a family speaks and stops. */
struct Speech
{
    /** Attack of the fundamental: this many periods of the pipe, within [shortest, longest] s. */
    double periods = 12.0;
    double shortest = 0.02;
    double longest = 0.16;
    /** Attack of harmonic k of a pipe: the fundamental's times k^-upperPower, kept within
        [upperFloor, upperCeiling] times the fundamental's. */
    double upperPower = 0.5;
    double upperFloor = 0.3;
    double upperCeiling = 1.0;
    /** Attack overshoot (h_atp) of harmonic 2 and of harmonics 3 and up. */
    double octavePeak = 0.0;
    double upperPeak = 0.0;
    /** Pitch at the start of the attack, cents (n_atd). */
    double onsetCents = 0.0;
    /** Quality factor of the resonator, for the release. */
    double q = 40.0;
    /** Pitch change during the release, cents (n_dcd). */
    double releaseCents = 0.0;
    /** Pitch instability (n_ins): the slow random drift of the held pipe. Kept small: two ranks of
        one stop at one pitch drift apart by the difference of their drifts, and a drift of a few
        tenths of a cent already makes their upper harmonics wax and wane within seconds. */
    double instability = 0.1;
};

struct Voice
{
    const char* family = "";
    Spectrum spectrum;
    Speech speech;
    /** Level over the compass, dB per octave of the key (physical level; the ear's rising
        sensitivity keeps the treble from sounding weaker). */
    double tilt = -1.5;
    /** Factor on the voicing scatter (h_ran). */
    double scatter = 1.0;
};

//==============================================================================
// The families. Spectra: references.h; speech and release: [NF], [CA], [AM], [FR].

/** Principal (diapason), octaves and mixture ranks: the published principal spectrum. Speech [NF],
    [CA], [AM]: the fundamental builds up over some 10 to 15 periods (about 40 to 60 ms at middle C,
    20 ms in the treble, up to 0.15 s in the bass), the octave and upper harmonics sooner and with
    an overshoot (the octave often sounds first). Resonator Q about 40 [FR]. */
inline Voice principal()
{
    Voice v;
    v.family = "principal";
    v.spectrum.reference = principalReference();
    v.speech.periods = 12.0;
    v.speech.shortest = 0.02;
    v.speech.longest = 0.15;
    v.speech.upperPower = 0.5;
    v.speech.upperFloor = 0.3;
    v.speech.octavePeak = 3.0; // top about 1.2 times the final level
    v.speech.upperPeak = 2.0;
    v.speech.onsetCents = -8.0;
    v.speech.q = 40.0;
    v.speech.releaseCents = -6.0;
    v.tilt = -1.0;
    return v;
}

/** A pedal principal: the principal's spectrum, a slower bass speech. */
inline Voice pedalPrincipal()
{
    auto v = principal();
    v.family = "pedal principal";
    v.speech.longest = 0.2;
    v.tilt = -0.5;
    return v;
}

/** Quints, tierces and the septime: principals at their pitch, a touch rounder so they blend [SU]. */
inline Voice mutation()
{
    auto v = principal();
    v.family = "mutation";
    v.spectrum.upper = -2.0;
    return v;
}

/** Mixture rank (one or several chorus pitches that break back over the compass). */
inline Voice mixtureRank()
{
    auto v = principal();
    v.family = "mixture rank";
    return v;
}

/** Open flute (metal): the published open-flute spectrum. Speech [CA], [NF]: a little slower than
    the principals' (about 14 periods), the octave appearing early with an overshoot. Q about 45. */
inline Voice openFlute()
{
    Voice v;
    v.family = "open flute";
    v.spectrum.reference = openFluteReference();
    v.speech.periods = 14.0;
    v.speech.shortest = 0.025;
    v.speech.longest = 0.18;
    v.speech.upperPower = 0.3;
    v.speech.upperFloor = 0.5;
    v.speech.octavePeak = 3.0;
    v.speech.upperPeak = 1.5;
    v.speech.onsetCents = -6.0;
    v.speech.q = 45.0;
    v.speech.releaseCents = -8.0;
    v.tilt = -1.5;
    return v;
}

/** An open flute of another scale or construction: its own reference and offset. */
inline Voice openFlute (const char* family, const Reference& reference, double upper)
{
    auto v = openFlute();
    v.family = family;
    v.spectrum.reference = reference;
    v.spectrum.upper = upper;
    return v;
}

/** Cornet ranks: wide-scaled open flutes at their pitch [SU]. */
inline Voice cornet()
{
    auto v = openFlute ("cornet rank", openFluteReference(), 0.0);
    v.tilt = -1.0;
    return v;
}

/** Open wood flute of the melodia and claribel kind: a little rounder than the metal one. */
inline Voice woodFlute() { return openFlute ("open wood flute", openFluteReference(), -1.5); }

/** Flauto dolce: soft and nearly pure. */
inline Voice dolceFlute() { return openFlute ("soft open flute", openFluteReference(), -3.0); }

/** Suabe flute: open wood, brighter. */
inline Voice suabeFlute() { return openFlute ("bright open flute", openFluteReference(), 2.0); }

/** Harmonic flute: double length, overblown at the octave; strong and round. */
inline Voice harmonicFlute() { return openFlute ("harmonic flute", harmonicFluteReference(), 0.0); }

/** Gemshorn: conical, between flute and principal. */
inline Voice gemshorn() { return openFlute ("conical flute", conicalFluteReference(), 0.0); }

/** Tibia: large scale, almost pure. */
inline Voice tibia() { return openFlute ("tibia", tibiaReference(), 0.0); }

/** Narrow ranks at the harmonic pitches, nearly pure (our own voicing, not a family of pipes
    measured in the literature): the 2nd harmonic about 22 dB and the 3rd about 36 dB under the
    fundamental. Speech as the principals', with little overshoot. */
inline Voice harmonicRank()
{
    auto v = principal();
    v.family = "harmonic rank";
    v.spectrum.reference = Reference { "nearly pure harmonic rank",
        { { { 0, -22, -36.5, -48 }, { 0, -22, -36.5, -48 }, { 0, -22, -36.5, -48 } } }, { 40.0, 40.0, 40.0 } };
    v.speech.shortest = 0.015;
    v.speech.longest = 0.12;
    v.speech.octavePeak = 1.5;
    v.speech.upperPeak = 1.0;
    return v;
}

/** Stopped flute: the published stopped-pipe spectrum (odd harmonics leading, the even ones weak
    but present). Speech a little quicker than an open flute's (about 10 periods), the twelfth with
    an overshoot. Q about 50. */
inline Voice stoppedFlute()
{
    Voice v;
    v.family = "stopped flute";
    v.spectrum.reference = stoppedFluteReference();
    v.speech.periods = 10.0;
    v.speech.shortest = 0.02;
    v.speech.longest = 0.15;
    v.speech.upperPower = 0.3;
    v.speech.upperFloor = 0.5;
    v.speech.octavePeak = 1.0;
    v.speech.upperPeak = 2.5;
    v.speech.onsetCents = -10.0;
    v.speech.q = 50.0;
    v.speech.releaseCents = -8.0;
    v.tilt = -1.0;
    return v;
}

/** The pedal bourdon: a wide stopped wood pipe. */
inline Voice bourdon()
{
    auto v = stoppedFlute();
    v.family = "bourdon";
    v.speech.longest = 0.2;
    v.tilt = -0.5;
    return v;
}

/** Chimney (half-stopped) flute. */
inline Voice chimneyFlute()
{
    auto v = stoppedFlute();
    v.family = "chimney flute";
    v.spectrum.reference = chimneyFluteReference();
    return v;
}

/** Quintadena: a narrow stopped pipe whose twelfth stands within a few dB of the fundamental. */
inline Voice quintadena()
{
    auto v = stoppedFlute();
    v.family = "quintadena";
    v.spectrum.reference = quintadenaReference();
    v.speech.upperPeak = 3.0;
    return v;
}

/** String (violin, violoncello, celeste): the published string spectrum. Speech [AM], [NF]: slow,
    the fundamental over some 30 periods (about 0.1 s at middle C), the upper harmonics first with a
    marked overshoot. Q about 60. */
inline Voice stringRank()
{
    Voice v;
    v.family = "string";
    v.spectrum.reference = stringReference();
    v.speech.periods = 30.0;
    v.speech.shortest = 0.05;
    v.speech.longest = 0.25;
    v.speech.upperPower = 0.7;
    v.speech.upperFloor = 0.25;
    v.speech.octavePeak = 3.5;
    v.speech.upperPeak = 3.5;
    v.speech.onsetCents = -15.0;
    v.speech.q = 60.0;
    v.speech.releaseCents = -5.0;
    v.tilt = -1.0;
    v.scatter = 1.2;
    return v;
}

/** Pedal violoncello. */
inline Voice violoncello()
{
    auto v = stringRank();
    v.family = "pedal string";
    v.tilt = -0.5;
    return v;
}

/** Trumpet: the published chorus-reed spectrum. Speech [AM]: quick, a few periods (about 15 ms at
    middle C), the upper harmonics a little later than the fundamental. Resonator Q about 25. */
inline Voice trumpet()
{
    Voice v;
    v.family = "trumpet";
    v.spectrum.reference = chorusReedReference();
    v.speech.periods = 4.0;
    v.speech.shortest = 0.008;
    v.speech.longest = 0.05;
    v.speech.upperPower = -0.15;
    v.speech.upperFloor = 1.0;
    v.speech.upperCeiling = 1.8;
    v.speech.octavePeak = 0.5;
    v.speech.upperPeak = 0.5;
    v.speech.onsetCents = -12.0;
    v.speech.q = 25.0;
    v.speech.releaseCents = -15.0;
    v.tilt = -0.5;
    return v;
}

/** A reed of another resonator: its own published spectrum, the trumpet's speech. */
inline Voice reed (const char* family, const Reference& reference)
{
    auto v = trumpet();
    v.family = family;
    v.spectrum.reference = reference;
    v.spectrum.reedTail = true;
    return v;
}

/** Trombone and bombarde: large pedal chorus reeds. */
inline Voice pedalTrumpet()
{
    auto v = reed ("pedal trumpet", chorusReedReference());
    v.speech.longest = 0.07;
    return v;
}

/** Bassoon: narrow conical resonators, of the oboe's kind. */
inline Voice bassoon() { return reed ("bassoon", oboeReference()); }

/** Oboe: nasal. */
inline Voice oboe() { return reed ("oboe", oboeReference()); }

/** Cromorne: cylindrical half-length resonator, the odd harmonics leading. */
inline Voice cromorne() { return reed ("cromorne", cromorneReference()); }

/** Vox humana: short resonators, weak fundamental, a less steady tone. */
inline Voice voxHumana()
{
    auto v = reed ("vox humana", shortReedReference());
    v.speech.periods = 5.0;
    v.speech.longest = 0.06;
    v.speech.instability = 0.3;
    return v;
}

/** A silent definition. */
inline Voice silence()
{
    Voice v;
    v.family = "silent";
    return v;
}

//==============================================================================
/** One segment of a composite rank: from `fromKey` on (up to the next segment), the rank sounds
    these harmonics of its own pitch, each with its own principal spectrum. */
struct Segment
{
    int fromKey;
    std::vector<int> multiples;
};

struct Definition
{
    const char* name = "";
    bool json = false;
    int noteMin = 36;
    int noteMax = 96;
    int fn = 1;
    int fd = 1;
    Voice voice;
    /** Loudness at middle C in dB relative to `referenceLoudness`, before the stop's gain. */
    double level = 0.0;
    /** Composite ranks only: the segments, the first from the lowest note. */
    std::vector<Segment> composition;
    /** Celeste: detuning in cents at keys 36 and 96, straight in between. */
    double celesteLow = 0.0;
    double celesteHigh = 0.0;

    bool isSilent() const { return juce::String (voice.family) == "silent"; }
    bool isComposite() const { return ! composition.empty(); }

    /** The file in resources/: ".cv0" (binary) or "_cv0.json" (JSON). */
    juce::String fileName() const { return juce::String (name) + (json ? "_cv0.json" : ".cv0"); }
    /** The embedded resource name: the file name with its dot made an underscore. */
    juce::String resourceName() const { return fileName().replaceCharacter ('.', '_'); }
};

namespace detail
{
inline Definition make (const char* name, bool json, int fn, int fd, Voice voice, double level)
{
    Definition d;
    d.name = name;
    d.json = json;
    d.fn = fn;
    d.fd = fd;
    d.voice = std::move (voice);
    d.level = level;
    return d;
}

/** A pedal rank: notes 36 to 67. */
inline Definition pedal (Definition d)
{
    d.noteMax = 67;
    return d;
}

inline Definition composite (Definition d, std::vector<Segment> segments)
{
    d.composition = std::move (segments);
    return d;
}

inline Definition celeste (Definition d, double centsLow, double centsHigh)
{
    d.celesteLow = centsLow;
    d.celesteHigh = centsHigh;
    return d;
}
} // namespace detail

/** The 85 definitions in resource-table order.

    Levels (dB against `referenceLoudness` at middle C) are set with the gains of the default organ
    so that its Great (Manual I) Open Diapason 8 stands at 2 dB, that is -39.3 LUFS, and the other
    stops keep the relations of a typical organ against it: chorus reeds just above it and the
    loudest stops of their manuals; the other manuals' principals 5 to 7 dB under it; mixtures 7
    to 10 dB under it, every rank of a mixture regulated alike so that no break changes its
    loudness by more than 2 dB; flutes 8 to 12 dB and strings about 12 dB under it; the vox humana
    14 dB under it; the pedal's principals and reeds some 6 dB under it. The margins are wide
    because the pipes of one key start in phase, so that the unisons of the full organ add in
    amplitude as they speak: with every stop and coupler drawn the default organ must still peak under -1 dBFS
    at the default volume. A definition the default organ plays at gain g sounds at its level plus
    20 lg g. */
inline const std::vector<Definition>& definitions()
{
    using namespace detail;
    constexpr bool bin = false, js = true;

    static const std::vector<Definition> table {
        // Binary definitions.
        composite (make ("III_cymbel", bin, 1, 1, mixtureRank(), -8.0),
            { { 36, { 16, 24, 32 } }, { 48, { 8, 12, 16 } }, { 60, { 4, 6, 8 } }, { 72, { 2, 3, 4 } } }),
        make ("III_flautodolce4", bin, 2, 1, dolceFlute(), -10.0),
        make ("III_principal_8", bin, 1, 1, principal(), -5.0),
        make ("II_cornet1", bin, 1, 1, cornet(), -13.0),
        make ("II_cornet2", bin, 2, 1, cornet(), -14.0),
        make ("II_cornet3", bin, 3, 1, cornet(), -15.5),
        make ("II_cornet4", bin, 4, 1, cornet(), -15.0),
        make ("II_cornet5", bin, 5, 1, cornet(), -17.0),
        make ("II_flautodolce4", bin, 2, 1, dolceFlute(), -10.0),
        composite (make ("I_cymbel", bin, 1, 1, mixtureRank(), -8.0),
            { { 36, { 12, 16, 24 } }, { 48, { 6, 8, 12 } }, { 60, { 3, 4, 6 } }, { 72, { 2, 3, 4 } }, { 84, { 1, 2, 3 } } }),
        make ("I_melodia", bin, 1, 1, woodFlute(), -10.0),
        composite (make ("I_mixtur5fach", bin, 1, 1, mixtureRank(), -2.0),
            { { 36, { 4, 6, 8, 12, 16 } }, { 48, { 3, 4, 6, 8, 12 } }, { 60, { 2, 3, 4, 6, 8 } }, { 72, { 1, 2, 3, 4, 6 } } }),
        make ("I_octave_1", bin, 8, 1, principal(), -12.0),
        make ("I_octave_2", bin, 4, 1, principal(), -11.0),
        make ("I_principal_4", bin, 2, 1, principal(), -5.0),
        make ("I_principal_8", bin, 1, 1, principal(), 2.0),
        make ("I_quinte_223", bin, 3, 1, mutation(), -13.0),
        make ("I_quinte_513", bin, 3, 2, mutation(), -6.0),
        make ("I_trumpet", bin, 1, 1, trumpet(), 2.5),
        // The Pedal's Mixture IV sounds this rank with its own 2 2/3, 2 and 1 ranks: it leaves out the
        // 2 and 1 those ranks sound, since pipes of different pitch loop with slightly different
        // pitch errors and two of them at one pitch would beat.
        pedal (composite (make ("P_mixtur5fach", bin, 1, 1, mixtureRank(), -14.0), { { 36, { 6, 12, 16 } } })),
        pedal (make ("P_octave_1", bin, 8, 1, pedalPrincipal(), -14.0)),
        pedal (make ("P_octave_2", bin, 4, 1, pedalPrincipal(), -14.0)),
        pedal (make ("P_principal_16", bin, 1, 2, pedalPrincipal(), -5.5)),
        pedal (make ("P_principal_4", bin, 2, 1, pedalPrincipal(), -6.0)),
        pedal (make ("P_principal_8", bin, 1, 1, pedalPrincipal(), -6.0)),
        pedal (make ("P_quinte_223", bin, 3, 1, mutation(), -14.0)),
        pedal (make ("P_quinte_513", bin, 3, 2, mutation(), -18.0)),
        pedal (make ("P_trumpet", bin, 1, 1, trumpet(), -7.0)),
        pedal (make ("bassoon", bin, 1, 2, bassoon(), -9.0)),
        pedal (make ("bombarde", bin, 1, 4, pedalTrumpet(), -6.0)),
        pedal (make ("bourdon16", bin, 1, 2, bourdon(), -17.0)),
        celeste (make ("celesta", bin, 1, 1, stringRank(), -10.0), 10.0, 4.0),
        make ("cromhorne", bin, 1, 1, cromorne(), -7.0),

        // JSON definitions.
        make ("III_bassoon", js, 1, 2, bassoon(), -8.0),
        make ("III_violin_8", js, 1, 1, stringRank(), -10.0),
        make ("II_quint_113", js, 6, 1, mutation(), -12.0),
        composite (make ("I_fourniture5", js, 2, 1, mixtureRank(), -2.0),
            { { 36, { 2, 3, 4, 6, 8 } }, { 60, { 1, 2, 3, 4, 6 } } }),
        make ("I_octave_29th", js, 16, 1, principal(), -10.0),
        make ("I_principal_16", js, 1, 2, principal(), -6.5),
        make ("I_principal_5th", js, 3, 2, mutation(), -12.0),
        make ("I_quint_26th", js, 12, 1, principal(), -10.0),
        make ("I_trumpet4", js, 2, 1, trumpet(), -5.0),
        pedal (make ("P_flute8", js, 1, 1, woodFlute(), -12.0)),
        pedal (make ("P_violoncell_8", js, 1, 1, violoncello(), -11.0)),
        make ("harm12", js, 3, 1, harmonicRank(), 1.0),
        make ("harm15", js, 4, 1, harmonicRank(), 1.0),
        make ("harm17", js, 5, 1, harmonicRank(), -1.0),
        make ("harm19", js, 6, 1, harmonicRank(), 1.0),
        make ("harm1_2", js, 1, 2, harmonicRank(), 1.0),
        make ("harm1", js, 1, 1, harmonicRank(), 1.0),
        make ("harm22", js, 8, 1, harmonicRank(), 1.0),
        make ("harm24", js, 10, 1, harmonicRank(), -1.0),
        make ("harm26", js, 12, 1, harmonicRank(), 1.0),
        make ("harm29", js, 16, 1, harmonicRank(), 1.0),
        make ("harm33", js, 24, 1, harmonicRank(), 1.0),
        make ("harm36", js, 32, 1, harmonicRank(), 1.0),
        make ("harm5", js, 3, 2, harmonicRank(), 1.0),
        make ("harm8", js, 2, 1, harmonicRank(), 1.0),
        make ("vox_humana", js, 1, 1, voxHumana(), -10.5),

        // Binary definitions.
        make ("flute2", bin, 4, 1, openFlute(), -11.0),
        make ("flute4", bin, 2, 1, openFlute(), -14.0),
        make ("flute8", bin, 1, 1, stoppedFlute(), -10.0),
        make ("gemshorn8", bin, 1, 1, gemshorn(), -9.0),
        make ("harmflute8", bin, 1, 1, harmonicFlute(), -9.0),
        composite (make ("mixtur1", bin, 1, 1, mixtureRank(), -12.0), { { 36, { 3 } }, { 84, { 2 } } }),
        composite (make ("mixtur2", bin, 4, 1, mixtureRank(), -12.0), { { 36, { 2 } }, { 60, { 1 } } }),
        composite (make ("mixtur3", bin, 4, 1, mixtureRank(), -12.0), { { 36, { 3 } }, { 60, { 2 } }, { 72, { 1 } } }),
        composite (make ("mixtur4", bin, 3, 4, mixtureRank(), -12.0), { { 36, { 8 } }, { 48, { 4 } }, { 72, { 2 } } }),
        composite (make ("mixtur5", bin, 1, 1, mixtureRank(), -12.0), { { 36, { 8 } }, { 48, { 4 } }, { 72, { 2 } } }),
        make ("nasard", bin, 3, 1, chimneyFlute(), -12.0),
        make ("new_oboe_kx", bin, 1, 1, oboe(), -8.0),
        make ("none", bin, 1, 1, silence(), 0.0),
        make ("ottavina2", bin, 4, 1, principal(), -12.0),
        make ("quintadena", bin, 1, 1, quintadena(), -10.0),
        make ("quintflute", bin, 3, 1, stoppedFlute(), -12.0),
        make ("rohrflute4", bin, 2, 1, chimneyFlute(), -11.0),
        make ("rohrflute8", bin, 1, 1, chimneyFlute(), -10.0),
        composite (make ("septime", bin, 1, 1, mutation(), -12.0), { { 36, { 7 } } }),
        composite (make ("sesqualtera", bin, 1, 1, mutation(), -17.0), { { 36, { 3, 5 } } }), // at gain 3
        make ("sifflet1", bin, 8, 1, openFlute(), -12.0),
        make ("suabile", bin, 1, 1, suabeFlute(), -9.0),
        make ("superoctave2", bin, 4, 1, principal(), -12.0),
        make ("tertia", bin, 5, 1, mutation(), -14.0),
        make ("tibia8", bin, 1, 1, tibia(), -6.0),
        pedal (make ("trombone", bin, 1, 2, pedalTrumpet(), -6.0)),
    };
    return table;
}

//==============================================================================
namespace detail
{
inline double quantise (double value, double step)
{
    return std::round (value / step) * step;
}

/** Constituent pitches (harmonics of the definition's pitch) sounding at a key: those of the
    segment holding the key, and at a break point also those of the segment before it, so that
    the curves cross-fade from one to the other around the break. */
inline std::vector<int> multiplesAt (const Definition& d, int key)
{
    if (! d.isComposite())
        return { 1 };

    std::vector<int> result;
    for (size_t s = 0; s < d.composition.size(); ++s)
    {
        const int from = d.composition[s].fromKey;
        const int to = s + 1 < d.composition.size() ? d.composition[s + 1].fromKey : 1000;
        if ((key >= from || s == 0) && key <= to)
            for (const int m : d.composition[s].multiples)
                if (std::find (result.begin(), result.end(), m) == result.end())
                    result.push_back (m);
    }
    return result;
}

/** Level of a constituent: tierce pitches (5, 10, 20 times) and the septime a little softer. */
inline double constituentLevel (int multiple)
{
    return multiple % 5 == 0 || multiple % 7 == 0 ? -2.0 : 0.0;
}

/** Everything the curves need at one key. */
struct Point
{
    std::array<double, numHarmonics> level {}; // dB, strongest 0, silentLevel when absent
    std::array<int, numHarmonics> partial {}; // which harmonic of its constituent each one is (0: none)
    std::array<double, numHarmonics> constituentFrequency {}; // Hz of the constituent it belongs to
    double lowestFrequency = 0.0; // the lowest constituent's fundamental
    double frequency = 0.0; // the definition's own pitch at this key
};

/** The point of a key with the spectrum of each constituent given by `spectrumLevel (h, f)`: the
    level in dB of harmonic h of a constituent whose fundamental is f Hz. */
template <typename SpectrumLevel>
inline Point designPoint (const Definition& d, int key, SpectrumLevel spectrumLevel)
{
    Point p;
    p.frequency = keyFrequency (key, d.fn, d.fd);

    std::array<double, numHarmonics> power {};
    std::array<double, numHarmonics> strongest {};
    const auto multiples = multiplesAt (d, key);
    p.lowestFrequency = p.frequency * *std::min_element (multiples.begin(), multiples.end());

    for (const int m : multiples)
        for (int k = 1; k * m <= numHarmonics; ++k)
        {
            const int h = k * m;
            const double part = dbToPower (constituentLevel (m) + spectrumLevel (k, m * p.frequency));
            power[(size_t) h - 1] += part;
            if (part > strongest[(size_t) h - 1])
            {
                strongest[(size_t) h - 1] = part;
                p.partial[(size_t) h - 1] = k;
                p.constituentFrequency[(size_t) h - 1] = m * p.frequency;
            }
        }

    // The strongest partial the generator can make is 0 dB (any partial when none fits).
    double top = 0.0;
    for (int h = 1; h <= numHarmonics; ++h)
        if (h * p.frequency <= highestPartial)
            top = std::max (top, power[(size_t) h - 1]);
    if (top == 0.0)
        top = *std::max_element (power.begin(), power.end());

    for (size_t i = 0; i < power.size(); ++i)
    {
        const double dB = power[i] > 0.0 ? powerToDb (power[i] / top) : -300.0;
        p.level[i] = dB >= floorLevel ? quantise (dB, 0.125) : (double) silentLevel;
        if (dB < floorLevel)
            p.partial[i] = 0;
    }
    return p;
}

/** The point of a key with the definition's own spectrum. */
inline Point designPoint (const Definition& d, int key)
{
    return designPoint (d, key, [&d] (int h, double f) { return d.voice.spectrum.level (h, f); });
}

/** Mean square (plain, and K-weighted) of a point's partials that the generator makes, at 0 dB
    pipe level. */
inline void meanSquares (const Point& p, double& plain, double& weighted)
{
    plain = weighted = 0.0;
    for (int h = 1; h <= numHarmonics; ++h)
    {
        const double f = h * p.frequency;
        if (p.partial[(size_t) h - 1] == 0 || f > highestPartial)
            continue;
        const double a = std::pow (10.0, p.level[(size_t) h - 1] / 20.0);
        plain += 0.5 * a * a;
        weighted += kWeightedPower (f, a);
    }
}

/** Extra fall of level for pipes sounding above 5 kHz, dB. */
inline double highPitchCut (double frequency)
{
    return frequency > 5000.0 ? 6.0 * std::log2 (frequency / 5000.0) : 0.0;
}

inline double attackOf (const Speech& s, double frequency)
{
    return juce::jlimit (s.shortest, s.longest, s.periods / frequency);
}
} // namespace detail

/** Builds the stop definition from its table entry. */
inline Addsynth makeDefinition (const Definition& d)
{
    using namespace detail;

    Addsynth synth;
    synth.name = d.name;
    synth.copyright = "Orvanne. Voiced for Calvor.";
    synth.comments = juce::String (d.voice.family) + (d.isComposite() ? ", composite rank" : "");
    {
        // Nominal length in feet: 8 fd / fn, as a whole number and a fraction.
        const int numerator = 8 * d.fd, denominator = d.fn;
        const int whole = numerator / denominator, rest = numerator % denominator;
        const int g = std::gcd (rest, denominator);
        juce::String feet;
        if (whole > 0)
            feet << whole;
        if (rest > 0)
            feet << (whole > 0 ? " " : "") << rest / g << "/" << denominator / g;
        synth.mnemonic = feet + "'";
    }
    synth.note_min = d.noteMin;
    synth.note_max = d.noteMax;
    synth.fn = d.fn;
    synth.fd = d.fd;

    if (d.isSilent())
        return synth; // every harmonic at -100 dB: nothing is synthesised

    const auto& speech = d.voice.speech;
    std::array<Point, numPoints> points;
    for (int i = 0; i < numPoints; ++i)
        points[(size_t) i] = designPoint (d, d.noteMin + 6 * i);

    // Regulation: the loudness at middle C, then the family's slope.
    const int centre = (middleC - d.noteMin) / 6;
    double plain = 0.0, weighted = 0.0;
    meanSquares (points[(size_t) centre], plain, weighted);
    const double centreCut = highPitchCut (points[(size_t) centre].lowestFrequency);
    const double centreVolume = referenceLoudness + d.level - centreCut - loudnessOf (weighted);
    const double centreLevel = centreVolume + powerToDb (plain) + centreCut;

    double volume = centreVolume;
    for (int i = 0; i < numPoints; ++i)
    {
        const auto& p = points[(size_t) i];
        const int key = d.noteMin + 6 * i;
        meanSquares (p, plain, weighted);
        if (plain > 0.0) // otherwise the pipe is silent and keeps the volume of the point before
            volume = centreLevel + d.voice.tilt * (key - middleC) / 12.0 - highPitchCut (p.lowestFrequency) - powerToDb (plain);
        synth.n_vol.setValue (i, (float) quantise (volume, 0.125));

        // Tuning: every pipe at its pitch, no random offset; the celeste's detuning.
        const double cents = d.celesteLow + (d.celesteHigh - d.celesteLow) * (key - 36) / 60.0;
        const double detune = p.frequency * (std::pow (2.0, cents / 1200.0) - 1.0);
        synth.n_ran.setValue (i, 0.0f);
        synth.n_off.setValue (i, (float) quantise (detune, 1.0 / 4096.0));
        synth.n_ins.setValue (i, (float) quantise (speech.instability, 1.0 / 16.0));

        const double attack = attackOf (speech, p.lowestFrequency);
        synth.n_att.setValue (i, (float) quantise (attack, 1.0 / 1024.0));
        synth.n_atd.setValue (i, (float) quantise (speech.onsetCents, 0.125));
        const double release = juce::jlimit (0.04, 0.6, 2.3 * speech.q / (juce::MathConstants<double>::pi * p.lowestFrequency));
        synth.n_dct.setValue (i, (float) quantise (release, 1.0 / 1024.0));
        synth.n_dcd.setValue (i, (float) quantise (speech.releaseCents, 0.125));

        for (int h = 0; h < numHarmonics; ++h)
        {
            const int k = p.partial[(size_t) h];
            synth.h_lev.setValue (h, i, (float) p.level[(size_t) h]);

            double harmonicAttack = attack, peak = 0.0, scatter = 0.0;
            if (k > 0)
            {
                const double own = attackOf (speech, p.constituentFrequency[(size_t) h]);
                const double factor = juce::jlimit (speech.upperFloor, speech.upperCeiling, std::pow ((double) k, -speech.upperPower));
                harmonicAttack = own * factor;
                peak = k == 1 ? 0.0 : (k == 2 ? speech.octavePeak : speech.upperPeak);
                scatter = (k == 1 ? 0.25 : std::min (2.0, 0.5 + 0.08 * k)) * d.voice.scatter;
            }
            synth.h_att.setValue (h, i, (float) quantise (harmonicAttack, 1.0 / 1024.0));
            synth.h_atp.setValue (h, i, (float) quantise (peak, 1.0 / 16.0));
            synth.h_ran.setValue (h, i, (float) quantise (scatter, 1.0 / 16.0));
        }
    }
    return synth;
}

/** The bytes of a definition's file, written through the stop definition's own writers: the
    binary form, or the JSON form as text. */
inline juce::MemoryBlock fileContents (const Definition& d)
{
    const auto synth = makeDefinition (d);
    juce::MemoryOutputStream out;
    if (d.json)
        out << juce::JSON::toString (synth.toVar()) << "\n";
    else
        synth.write (out);
    return out.getMemoryBlock();
}

} // namespace calvor::voicing

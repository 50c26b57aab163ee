#pragma once

// Published harmonic spectra of recorded organ pipes, family by family: the reference the voicing
// starts from and that the report and the tests measure the generated pipes against.
//
// Each family gives the levels of its harmonics in dB against the fundamental at three pitches of
// the pipe's fundamental: C2 (65.4 Hz, the bottom of an 8' manual rank), C4 (261.6 Hz, middle C)
// and C6 (1046.5 Hz), as we read them from the measured spectra and tables of the sources below,
// rounded to the dB (the spectra of single pipes scatter by 2 to 4 dB from pipe to pipe, and by
// more from organ to organ). Between these pitches the levels are interpolated over the logarithm
// of the frequency; below C2 the C2 levels hold; above C6 the change from C4 to C6 continues
// (never rising). Harmonics past the listed ones fall by the row's `beyond` in dB per octave of
// harmonic number, counted from the last listed harmonic of the same parity (so that the odd
// harmonics of stopped pipes and cromornes keep their lead); that extrapolation is ours, and the
// report and the tests compare the generated pipes with the listed harmonics only.
//
// Sources (values read from their figures and tables):
//   [FR]  N. H. Fletcher, T. D. Rossing, The Physics of Musical Instruments, 2nd ed., Springer 1998,
//         ch. 16-17: spectra of open diapason, flute, string and stopped pipes and of reed pipes.
//   [AM]  J. Angster, A. Miklos, "Documentation of the sound of a historical pipe organ", Applied
//         Acoustics 46, 1995: spectra of principal, flute and reed pipes over the compass.
//   [PA]  C. Padgham, "The scaling of the timbre of the pipe organ", Acustica 60, 1986: how the
//         spectra of principal, flute, string and reed ranks change from bass to treble (upper
//         harmonics of flues falling toward the treble; reeds thinning but keeping some harmonics).
//   [ME]  J. Meyer, Acoustics and the Performance of Music, 5th ed., Springer 2009, ch. on the
//         organ: spectra of principal, flute, stopped flute, string, trumpet, oboe, cromorne and
//         vox humana registers.
//   [LO]  W. Lottermoser, Orgeln, Kirchen und Akustik, Das Musikinstrument, Frankfurt 1983:
//         spectra of the registers of historical organs (principals, mixtures, flutes, reeds).
//   [RU]  P. Rucz, J. Angster, F. Augusztinovicz, A. Miklos, T. Trommer, "Sound design of chimney
//         pipes by optimization of their resonators", J. Acoust. Soc. Am. 133, 2013: chimney
//         flutes, the chimney raising a harmonic near the 5th and the even ones weak.
//   [MA]  A. Miklos, J. Angster, S. Pitsch, T. D. Rossing, "Interaction of reed and resonator by
//         sound generation in a reed organ pipe", J. Acoust. Soc. Am. 119, 2006: trumpet and
//         short-resonator reed spectra.
// Plain C++17, no framework.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace calvor::voicing
{

struct Reference
{
    const char* name = "";
    /** Levels of harmonics 1, 2, ... in dB against the fundamental at C2, C4 and C6. */
    std::array<std::vector<double>, 3> levels;
    /** Fall beyond the listed harmonics, dB per octave of harmonic number, at C2, C4 and C6. */
    std::array<double, 3> beyond {};

    static constexpr double anchors[3] { 65.406, 261.626, 1046.502 };

    /** The number of harmonics the sources give for a pipe whose fundamental is `fundamental` Hz:
        that of its row at one of the three pitches (within a few cents), else the fewer of the two
        rows around it (levels beyond are our extrapolation). */
    int listed (double fundamental) const
    {
        const double x = std::log2 (std::max (fundamental, anchors[0]) / anchors[0]) / 2.0;
        const double nearest = std::round (x);
        if (x >= 2.0 || std::abs (x - nearest) < 0.01)
            return (int) levels[(size_t) std::min (2.0, nearest)].size();
        const size_t a = (size_t) x;
        return (int) std::min (levels[a].size(), levels[a + 1].size());
    }

    /** Level of harmonic h (from 1) at one of the three pitches. */
    double atAnchor (int anchor, int h) const
    {
        const auto& row = levels[(size_t) anchor];
        const int listed = (int) row.size();
        if (h <= listed)
            return row[(size_t) h - 1];
        // The last listed harmonic of the same parity as h (the last one when only one is listed).
        int last = listed;
        if (listed >= 2 && (listed - h) % 2 != 0)
            last = listed - 1;
        return row[(size_t) last - 1] - beyond[(size_t) anchor] * std::log2 ((double) h / last);
    }

    /** Level of harmonic h of a pipe whose fundamental is `fundamental` Hz, dB against the
        fundamental. */
    double level (int h, double fundamental) const
    {
        if (h == 1)
            return 0.0;
        const double x = std::log2 (std::max (fundamental, anchors[0]) / anchors[0]) / 2.0; // 0 at C2, 1 at C4, 2 at C6
        const double a = atAnchor (0, h), b = atAnchor (1, h), c = atAnchor (2, h);
        if (x <= 1.0)
            return a + (b - a) * x;
        return c + std::min (0.0, c - b) * (x - 2.0);
    }
};

//==============================================================================
/** Principal (diapason) 8' [AM], [PA], [ME], [LO], [FR]: in the bass the 2nd to 4th harmonics
    lie within 10 dB of the fundamental and some 20 harmonics within 30 dB; at middle C the 2nd
    about 6 dB down, the 3rd 11 dB, then some 4 dB per harmonic; in the treble the octave 12 dB down
    and little beyond the 4th harmonic. Octaves, mutations and mixture ranks are principals at
    their own pitch. */
inline const Reference& principalReference()
{
    static const Reference r { "principal [AM] [PA] [ME] [LO]",
        { { { 0, -2, -5, -8, -11, -14, -16, -18, -20, -22, -24, -26 },
            { 0, -6, -11, -16, -20, -24, -27, -30, -33, -36, -39, -42 },
            { 0, -12, -22, -30, -37, -43 } } },
        { 14.0, 20.0, 24.0 } };
    return r;
}

/** Open flute (metal or wood, of the Hohlflöte, claribel and open flute 4' kind) [FR], [ME],
    [PA]: wider than the principal; the fundamental leads, the octave 11 dB down at middle C, the
    twelfth near -19 dB, little above the 6th harmonic. Cornet ranks are wide-scaled open flutes. */
inline const Reference& openFluteReference()
{
    static const Reference r { "open flute [FR] [ME] [PA]",
        { { { 0, -7, -13, -18, -23, -27, -31, -34, -37, -40 },
            { 0, -11, -19, -26, -32, -37, -41, -45 },
            { 0, -18, -30, -40 } } },
        { 18.0, 24.0, 30.0 } };
    return r;
}

/** Harmonic flute (double length, overblown from the tenor octave) [ME], [FR]: rounder than the
    open flute of normal length, a strong, nearly pure fundamental (octave 13 dB down at middle C). */
inline const Reference& harmonicFluteReference()
{
    static const Reference r { "harmonic flute [ME] [FR]",
        { { { 0, -8, -15, -21, -26, -30, -34, -37 },
            { 0, -13, -22, -30, -36, -41, -46 },
            { 0, -20, -32, -42 } } },
        { 20.0, 26.0, 30.0 } };
    return r;
}

/** Conical flute (gemshorn, spitz flute) [ME], [LO]: between flute and principal, the octave and
    twelfth fairly strong, the upper harmonics weak. */
inline const Reference& conicalFluteReference()
{
    static const Reference r { "conical flute [ME] [LO]",
        { { { 0, -5, -10, -15, -20, -24, -28, -31 },
            { 0, -8, -15, -22, -27, -32, -36, -40 },
            { 0, -14, -26, -36 } } },
        { 18.0, 22.0, 28.0 } };
    return r;
}

/** Tibia (very large open flute) [ME], [FR]: almost pure. */
inline const Reference& tibiaReference()
{
    static const Reference r { "tibia [ME] [FR]",
        { { { 0, -14, -22, -30, -36 }, { 0, -18, -28, -37 }, { 0, -25, -38 } } },
        { 24.0, 28.0, 30.0 } };
    return r;
}

/** Stopped flute (gedackt, stopt diapason, bourdon, quint flute) [FR], [ME], [AM]: the odd
    harmonics lead; the 3rd some 10 to 15 dB under the fundamental, the 5th 16 to 23 dB; the even
    ones weak (20 dB and more under their odd neighbours) but not absent. */
inline const Reference& stoppedFluteReference()
{
    static const Reference r { "stopped flute [FR] [ME] [AM]",
        { { { 0, -24, -9, -28, -16, -32, -22, -36, -27, -40, -32, -44 },
            { 0, -30, -14, -35, -23, -40, -31, -45, -38, -50 },
            { 0, -35, -24, -45, -38 } } },
        { 16.0, 20.0, 24.0 } };
    return r;
}

/** Chimney flute (rohrflöte) [RU], [ME]: half-stopped; the even harmonics weak but stronger than
    in a stopped pipe, the chimney raising the 5th. */
inline const Reference& chimneyFluteReference()
{
    static const Reference r { "chimney flute [RU] [ME]",
        { { { 0, -18, -10, -24, -14, -27, -22, -32, -28 },
            { 0, -22, -14, -30, -19, -34, -30, -40, -36 },
            { 0, -27, -22, -38, -32 } } },
        { 18.0, 22.0, 26.0 } };
    return r;
}

/** Quintadena (narrow stopped pipe) [FR], [ME]: the twelfth within a few dB of the fundamental. */
inline const Reference& quintadenaReference()
{
    static const Reference r { "quintadena [FR] [ME]",
        { { { 0, -26, -2, -30, -18, -34, -26, -40 },
            { 0, -30, -4, -35, -22, -40, -32, -46 },
            { 0, -34, -10, -42, -32 } } },
        { 18.0, 20.0, 24.0 } };
    return r;
}

/** String (violin diapason, salicional, viola, celeste, violoncello) [FR], [AM], [PA], [ME]:
    narrow scale, many harmonics; in the bass the 2nd and 3rd as strong as the fundamental and
    some 30 harmonics within 30 dB; at middle C the levels fall some 2 dB per harmonic; in the
    treble few harmonics remain. */
inline const Reference& stringReference()
{
    static const Reference r { "string [FR] [AM] [PA] [ME]",
        { { { 0, 1, -1, -3, -4, -6, -7, -9, -10, -11, -12, -14 },
            { 0, -2, -5, -8, -10, -12, -14, -16, -18, -20, -22, -24 },
            { 0, -7, -13, -19, -24, -29 } } },
        { 10.0, 14.0, 20.0 } };
    return r;
}

/** Chorus reed (trumpet, cornopean, trombone, bombarde) [FR], [MA], [ME], [PA]: rich in the bass
    with a strong fundamental (the strongest harmonics, near 300 to 600 Hz, a few dB over it); at
    middle C the first three harmonics about equal, then some 2 dB per harmonic; thinner in the
    treble but keeping four or five harmonics within 25 dB. */
inline const Reference& chorusReedReference()
{
    static const Reference r { "chorus reed [FR] [MA] [ME] [PA]",
        { { { 0, 3, 4, 4, 3, 2, 1, 0, -1, -2, -3, -4 },
            { 0, 1, 0, -2, -4, -6, -8, -10, -12, -14, -16, -18 },
            { 0, -5, -11, -16, -21, -25 } } },
        { 10.0, 16.0, 20.0 } };
    return r;
}

/** Narrow conical reed (oboe, bassoon) [ME], [PA]: nasal, the 2nd to 4th harmonics over the
    fundamental in the bass and at middle C, a quicker fall above 1 kHz. */
inline const Reference& oboeReference()
{
    static const Reference r { "oboe [ME] [PA]",
        { { { 0, 4, 6, 6, 5, 3, 1, -1, -3, -5, -7, -9 },
            { 0, 3, 2, -1, -5, -9, -13, -17, -20, -23 },
            { 0, -8, -16, -24 } } },
        { 12.0, 20.0, 24.0 } };
    return r;
}

/** Cromorne (cylindrical half-length resonator) [FR], [ME]: the odd harmonics lead in the lower
    part of the spectrum, the even ones some 15 to 20 dB under their neighbours. */
inline const Reference& cromorneReference()
{
    static const Reference r { "cromorne [FR] [ME]",
        { { { 0, -14, 2, -16, 0, -18, -3, -20, -6, -22, -9, -24 },
            { 0, -18, -3, -20, -7, -22, -12, -26, -17, -30 },
            { 0, -18, -14, -26, -24 } } },
        { 12.0, 18.0, 24.0 } };
    return r;
}

/** Short-resonator reed (vox humana, regal) [MA], [ME]: a weak fundamental under a broad vowel-like
    maximum near 300 to 600 Hz. */
inline const Reference& shortReedReference()
{
    static const Reference r { "short-resonator reed [MA] [ME]",
        { { { 0, 4, 7, 8, 7, 6, 4, 2, 0, -2, -4, -6 },
            { 0, 3, 4, 2, -1, -4, -6, -8, -10, -12, -14, -16 },
            { 0, -5, -10, -16, -20 } } },
        { 10.0, 14.0, 20.0 } };
    return r;
}

/** The published reference of a family of the voicing table, or null for the families that have
    none (the nearly pure harmonic ranks, the silent definition). */
inline const Reference* referenceFor (const char* family)
{
    struct Entry
    {
        const char* family;
        const Reference& (*reference)();
    };
    static const Entry entries[] {
        { "principal", principalReference },
        { "pedal principal", principalReference },
        { "mutation", principalReference },
        { "mixture rank", principalReference },
        { "cornet rank", openFluteReference },
        { "open flute", openFluteReference },
        { "open wood flute", openFluteReference },
        { "soft open flute", openFluteReference },
        { "bright open flute", openFluteReference },
        { "harmonic flute", harmonicFluteReference },
        { "conical flute", conicalFluteReference },
        { "tibia", tibiaReference },
        { "stopped flute", stoppedFluteReference },
        { "bourdon", stoppedFluteReference },
        { "chimney flute", chimneyFluteReference },
        { "quintadena", quintadenaReference },
        { "string", stringReference },
        { "pedal string", stringReference },
        { "trumpet", chorusReedReference },
        { "pedal trumpet", chorusReedReference },
        { "oboe", oboeReference },
        { "bassoon", oboeReference },
        { "cromorne", cromorneReference },
        { "vox humana", shortReedReference },
    };
    for (const auto& e : entries)
        if (std::strcmp (e.family, family) == 0)
            return &e.reference();
    return nullptr;
}

} // namespace calvor::voicing

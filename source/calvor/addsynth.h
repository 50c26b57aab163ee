#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <cstdint>

namespace calvor
{

/**
    One per-note curve of a stop definition: eleven values on the half-octave grid of note
    indexes 0, 6, 12, ..., 60, read by straight-line interpolation in between.

    Bit i of `mask` marks point i as set (given explicitly); the editing operations keep every
    value between two set points on the straight line between them and every value beyond the
    outermost set point equal to it. The readers store what their source holds.

    Curves are written only while their stop definition is being loaded; afterwards they are
    only read, from any thread (all const operations are lock-free and allocate nothing but
    `toVar`).
*/
class N_func
{
public:
    static constexpr int numPoints = 11;
    static constexpr int lastNoteIndex = 60;
    /** Size of the binary record: the mask and the eleven values. */
    static constexpr int recordSize = 4 + 4 * numPoints;

    /** Mask 16 (only point 4 set), all values 0. */
    N_func() noexcept;

    /** Mask 16, all values v. */
    void reset (float v) noexcept;

    /** Value at note index n, interpolated on the grid. Indexes below 0 read the first point
        and indexes above 60 read the last one. Any thread. */
    float operator[] (int n) const noexcept;

    /** Makes point i a set point with value v and redraws the stretches on either side; any i
        outside 0 to 10 changes nothing. */
    void setValue (int i, float v) noexcept;

    /** Clears point i when it is set and not the only set point, redrawing the gap it leaves;
        otherwise nothing. */
    void clearValue (int i) noexcept;

    /** values[i]; 0 for i outside 0 to 10. Any thread. */
    float getValue (int i) const noexcept;

    /** Whether point i is set; false for i outside 0 to 10. Any thread. */
    bool isSet (int i) const noexcept;

    /** {"mask": int, "values": [11 numbers]}. */
    juce::var toVar() const;

    /** Reads the JSON form. Not an object: nothing changes. The mask is taken (0 when missing);
        the values only when "values" is an array of at least eleven elements. */
    void fromVar (const juce::var& value);

    /** Writes the 48-byte record: int32 mask, then the eleven values as float32, little-endian. */
    void write (juce::OutputStream& out) const;

    /** Reads a 48-byte record as stored. Once the stream runs out, every further number reads
        as zero. Returns false when the stream ended before the whole record was read. */
    bool read (juce::InputStream& in);

    std::int32_t mask;
    float values[numPoints];

private:
    void drawLine (int from, int to, float fromValue, float toValue) noexcept;
};

/**
    A table of 64 per-note curves, one per harmonic: element h is the curve of harmonic h + 1.
    Thread rules as for `N_func`.
*/
class HN_func
{
public:
    static constexpr int numHarmonics = 64;

    /** 64 new curves. */
    HN_func() noexcept = default;

    /** reset (v) on every curve. */
    void reset (float v) noexcept;

    /** setValue (i, v) on every curve, harmonic 1 first. */
    void setValue (int i, float v) noexcept;
    /** setValue (i, v) on curve h; nothing for h outside 0 to 63. */
    void setValue (int h, int i, float v) noexcept;

    /** clearValue (i) on every curve. */
    void clearValue (int i) noexcept;
    /** clearValue (i) on curve h; nothing for h outside 0 to 63. */
    void clearValue (int h, int i) noexcept;

    /** getValue (i) of curve h; 0 for h outside 0 to 63. Any thread. */
    float getValue (int h, int i) const noexcept;
    /** isSet (i) of curve h; false for h outside 0 to 63. Any thread. */
    bool isSet (int h, int i) const noexcept;

    /** JSON array of the first min (count, 64) curves; a negative count means 64. */
    juce::var toVar (int count) const;

    /** When the value is an array of at least 64 elements, curve h reads element h; otherwise
        the table stays as it was. */
    void fromVar (const juce::var& value);

    /** Records of the first min (count, 64) curves back to back; a negative count means 64. */
    void write (juce::OutputStream& out, int count) const;

    /** Reads min (count, 64) records (a negative count means 64) into the first curves; the
        others keep their values. Returns false when the stream ended before the last record was
        complete. */
    bool read (juce::InputStream& in, int count);

    std::array<N_func, numHarmonics> curves;
};

/**
    Reads a text field of N bytes: the last byte counts as zero whatever it holds, the text is
    the bytes up to the first zero byte. Bytes that are not valid UTF-8 are taken one by one as
    Latin-1 characters. With fewer than N bytes available the text stays as it was and the
    result fails with "Failed to read string of length N <read> bytes read instead".
*/
template <int N>
juce::Result readString (juce::String& text, juce::InputStream& in);

/**
    One stop definition: the recipe from which every pipe of one rank is generated.

    Filled once from a binary ".cv0" file, an embedded resource or a JSON stop definition, on
    the thread that builds the stop definition store; read-only afterwards, from any thread.
    The readers expect a freshly constructed definition.

    The curves' ranges (`ValueRange`) still let a definition ask for a pipe far above full scale
    (every harmonic at 0 dB, with overshoot and spread); the pipe generation scales such a pipe
    down to full scale (`Pipewave::maxPeak`), so that no definition, whatever its values, makes
    a pipe louder than that.
*/
class Addsynth
{
public:
    /** The range a curve's values are held within when a definition is read, and the value
        that stands for one that is not a number. Both readers (binary and JSON) hold every curve
        so; a value beyond a bound (+200 dB, or the curves of a file whose version byte does not
        match its layout, read in the wrong places) takes the bound. */
    struct ValueRange
    {
        float low, high, fallback;
    };
    /** n_vol, dB: up to 0 dB, 20 dB above the loudest embedded rank. */
    static constexpr ValueRange pipeLevelRange { -100.0f, 0.0f, -20.0f };
    /** n_off, Hz. */
    static constexpr ValueRange pitchOffsetRange { -1000.0f, 1000.0f, 0.0f };
    /** n_ran, Hz. */
    static constexpr ValueRange randomPitchRange { -100.0f, 100.0f, 0.0f };
    /** n_ins, no unit: the loop's random pitch drift. */
    static constexpr ValueRange instabilityRange { 0.0f, 10.0f, 0.0f };
    /** n_att and h_att, seconds. */
    static constexpr ValueRange attackTimeRange { 0.0f, 5.0f, 0.01f };
    /** n_dct, seconds. */
    static constexpr ValueRange releaseTimeRange { 0.0f, 30.0f, 0.01f };
    /** n_atd and n_dcd, cents: an octave either way. */
    static constexpr ValueRange detuneRange { -1200.0f, 1200.0f, 0.0f };
    /** h_lev, dB relative to the pipe level: the strongest harmonic is at 0 dB. */
    static constexpr ValueRange harmonicLevelRange { -100.0f, 0.0f, -100.0f };
    /** h_ran, dB: the random spread of a harmonic's level, either sign. */
    static constexpr ValueRange levelSpreadRange { -12.0f, 12.0f, 0.0f };
    /** h_atp, no unit: 0 is no overshoot, 4 overshoots by a third, 10 about threefold. */
    static constexpr ValueRange overshootRange { 0.0f, 10.0f, 0.0f };

    static constexpr int fileVersion = 2;
    static constexpr int headerSize = 32;
    /** Size of a version 2 file with 64 harmonic records per table. */
    static constexpr int fileSize = 12864;

    /** Empty texts, then reset(). */
    Addsynth();

    /** Note range 36 to 96, pitch ratio 1/1 and every curve to its default; texts unchanged. */
    void reset() noexcept;

    /** Reads a binary stop definition from the stream's position. Fails with a message when the
        header or a text field is cut short, when the signature is wrong, and when the data ends
        inside the note curves or harmonic tables that the header declares. The curves read are
        held within their ranges. */
    juce::Result read (juce::InputStream& in);

    /** Reads the named embedded resource as a binary stop definition (no copy of its bytes). */
    juce::Result readFromResource (const juce::String& resourceName);

    /** Reads a ".cv0" (binary) or ".json" file, chosen by the lower-cased extension. A JSON text
        that does not parse to an object leaves the definition as it was and is still ok. Only a
        regular file of at most `files::maxReadableSize` bytes is opened: anything else (a named
        pipe, a link to a device) reads as empty, like a file that cannot be opened. */
    juce::Result readFromFile (const juce::File& file);

    /** Writes the binary form: version 2, 64 harmonic records per table. Texts are cut on a
        character boundary so that each field ends with a zero byte. */
    void write (juce::OutputStream& out) const;

    /** The JSON form, keys in file order. */
    juce::var toVar() const;

    /** Fills the definition from a parsed JSON stop definition; a value that is not an object
        changes nothing. Missing integers read 0, missing texts empty, missing curves keep
        theirs and the harmonic tables are reset before reading. The curves read are held within
        their ranges. */
    void fromVar (const juce::var& value);

    juce::String name;
    juce::String copyright;
    juce::String mnemonic;
    juce::String comments;
    std::int32_t note_min;
    std::int32_t note_max;
    std::int32_t fn;
    std::int32_t fd;
    N_func n_vol;
    N_func n_off;
    N_func n_ran;
    N_func n_ins;
    N_func n_att;
    N_func n_atd;
    N_func n_dct;
    N_func n_dcd;
    HN_func h_lev;
    HN_func h_ran;
    HN_func h_att;
    HN_func h_atp;

private:
    void resetHarmonicTables() noexcept;
    /** Holds every curve's values within their ranges (see `ValueRange`). */
    void holdCurvesInRange() noexcept;
};

} // namespace calvor

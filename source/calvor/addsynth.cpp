/*
 * Implements the per-note curves and harmonic tables of a stop definition, and reads and writes
 * whole definitions in a binary layout and a JSON form. A binary read takes the 32-byte header,
 * then five fixed-size text fields decoded leniently, then three note curves (eight when the
 * version byte is 2 or more), then four harmonic tables of as many records as the header declares;
 * a stream cut short anywhere fails. The JSON reader follows the same order. Both readers reset
 * the harmonic tables before filling them and end by holding every value within its range.
 */
#include "calvor/addsynth.h"
#include "calvor/json.h"

#include "calvor/math.h"
#include "calvor/safefile.h"

#include "BinaryData.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace calvor
{

namespace
{
// Bit 4 alone: only point 4 (note index 24) counts as set after a reset.
constexpr std::int32_t defaultMask = 1 << 4;
// The low eleven bits, one per grid point: (1 << 11) - 1 = 2047. clearValue uses it to ask whether
// any other point is set, ignoring stray bits above point 10.
constexpr std::int32_t pointBits = (1 << N_func::numPoints) - 1;

// Both the binary and the JSON reader pass note_max through here; every other value, 96 included,
// is kept as it is.
int fromNoteMaxField (int v) noexcept
{
    // A stored 46 stands for a range reaching the top of the five-octave grid.
    return v == 46 ? 96 : v;
}

/** Length of the well-formed UTF-8 sequence at p (at most `available` bytes), or 0. */
int utf8SequenceLength (const unsigned char* p, std::size_t available, juce::juce_wchar& cp) noexcept
{
    // The lead byte fixes how many continuation bytes follow. Lead bytes 0x80 to 0xc1 and 0xf5 to
    // 0xff start no valid sequence and give 0.
    const unsigned b0 = p[0];
    int extra;
    unsigned lowest2nd = 0x80, highest2nd = 0xbf;

    if (b0 < 0x80)
    {
        cp = (juce::juce_wchar) b0;
        return 1;
    }
    // 0xc0 and 0xc1 are left out because they could only encode ASCII in an overlong two-byte
    // form.
    if (b0 >= 0xc2 && b0 <= 0xdf)
        extra = 1;
    else if (b0 >= 0xe0 && b0 <= 0xef)
    {
        extra = 2;
        if (b0 == 0xe0)
            lowest2nd = 0xa0; // no overlong forms
        else if (b0 == 0xed)
            highest2nd = 0x9f; // no surrogates
    }
    else if (b0 >= 0xf0 && b0 <= 0xf4)
    {
        extra = 3;
        // A second byte of at least 0x90 after 0xf0 rejects overlong four-byte forms below
        // U+10000.
        if (b0 == 0xf0)
            lowest2nd = 0x90;
        else if (b0 == 0xf4)
            highest2nd = 0x8f; // nothing above U+10FFFF
    }
    else
        return 0;

    // The sequence needs extra + 1 bytes: a three-byte lead with only two bytes left (extra 2,
    // available 2) gives 0.
    if ((std::size_t) extra >= available)
        return 0;

    // 0x3f >> extra keeps the lead byte's payload bits: 0x1f for two bytes, 0x0f for three, 0x07
    // for four. Example: C3 A9 gives 0xC3 & 0x1f = 3, then (3 << 6) | 0x29 = 0xE9.
    unsigned value = b0 & (0x3fu >> extra);
    for (int k = 1; k <= extra; ++k)
    {
        const unsigned b = p[k];
        // The narrowed bounds lie inside 0x80 to 0xbf, so the second byte needs only them; later
        // bytes only need their top bits to be 10.
        if (k == 1 ? (b < lowest2nd || b > highest2nd) : (b & 0xc0) != 0x80)
            return 0;
        value = (value << 6) | (b & 0x3f);
    }
    cp = (juce::juce_wchar) value;
    return extra + 1;
}

/** Decodes bytes up to the first zero byte (or `size`) as UTF-8; a byte that does not start a
    well-formed sequence is taken as the Latin-1 character of its value. */
juce::String decodeLenient (const char* data, std::size_t size)
{
    const auto* bytes = reinterpret_cast<const unsigned char*> (data);
    // Decoding stops at the first zero byte, so anything stored after it in a field is ignored.
    const auto length = (std::size_t) (std::find (bytes, bytes + size, 0) - bytes);

    std::vector<juce::juce_wchar> chars;
    chars.reserve (length + 1);

    for (std::size_t i = 0; i < length;)
    {
        juce::juce_wchar cp = 0;
        const int n = utf8SequenceLength (bytes + i, length - i, cp);
        // A byte that starts no well-formed sequence is taken as its own value: a lone 0xE9 reads
        // as U+00E9, the same character that C3 A9 gives.
        if (n == 0)
        {
            chars.push_back ((juce::juce_wchar) bytes[i]);
            ++i;
        }
        else
        {
            chars.push_back (cp);
            i += (std::size_t) n;
        }
    }
    // Each byte yields at most one character, so the reserved length + 1 also covers the
    // terminating zero that the UTF-32 pointer needs.
    chars.push_back (0);
    return juce::String (juce::CharPointer_UTF32 (chars.data()));
}

/** The whole text of a file: UTF-16 with a byte-order mark as the framework reads it, everything
    else leniently as UTF-8 (a UTF-8 byte-order mark is skipped). A file that cannot be read
    reads as empty. */
juce::String loadTextLeniently (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! files::loadRegularFile (file, bytes))
        return {};

    const auto* p = static_cast<const unsigned char*> (bytes.getData());
    const auto size = bytes.getSize();

    // A byte-order mark of either UTF-16 order hands the whole block, mark included, to the
    // framework's decoder.
    if (size >= 2 && ((p[0] == 0xff && p[1] == 0xfe) || (p[0] == 0xfe && p[1] == 0xff)))
        return juce::String::createStringFromData (p, (int) size);

    std::size_t start = 0;
    // A UTF-8 byte-order mark is skipped so that it does not become the first character of the
    // text.
    if (size >= 3 && p[0] == 0xef && p[1] == 0xbb && p[2] == 0xbf)
        start = 3;

    return decodeLenient (static_cast<const char*> (bytes.getData()) + start, size - start);
}

juce::String fieldMessage (int fieldSize, int bytesRead)
{
    // A 32-byte field with only 10 bytes left gives "Failed to read string of length 32 10 bytes
    // read instead".
    return "Failed to read string of length " + juce::String (fieldSize) + " " + juce::String (bytesRead)
        + " bytes read instead";
}

juce::Result readTextField (juce::String& text, juce::InputStream& in, int fieldSize)
{
    // 64 bytes holds the largest field, the 56-byte ones.
    char buffer[64];
    jassert (fieldSize > 0 && fieldSize <= (int) sizeof (buffer));

    // A negative count from the stream is taken as 0. On failure `text` is left untouched.
    const int got = juce::jmax (0, in.read (buffer, fieldSize));
    if (got < fieldSize)
        return juce::Result::fail (fieldMessage (fieldSize, got));

    // The last byte is forced to zero, so a stored field with no terminator still decodes at most
    // fieldSize - 1 bytes.
    buffer[fieldSize - 1] = 0;
    text = decodeLenient (buffer, (std::size_t) fieldSize);
    return juce::Result::ok();
}

/** Writes the UTF-8 bytes of a text into a field of `fieldSize` bytes, cut after the last whole
    character that leaves room for a closing zero byte, and padded with zeros. */
void writeTextField (juce::OutputStream& out, const juce::String& text, int fieldSize)
{
    const char* utf8 = text.toRawUTF8();
    const auto length = (int) std::strlen (utf8);
    // One byte is always kept for the closing zero. Example: fieldSize 8 and "abcdefé" (8 bytes):
    // cut starts at 7, on the second byte of é, steps back to 6, and writes "abcdef" followed by
    // two zeros.
    int cut = juce::jmin (length, fieldSize - 1);

    // Step back over continuation bytes so that no character is split.
    while (cut > 0 && cut < length && (static_cast<unsigned char> (utf8[cut]) & 0xc0) == 0x80)
        --cut;

    out.write (utf8, (size_t) cut);
    // cut is at most fieldSize - 1, so at least one zero is always written and the field is
    // exactly fieldSize bytes long.
    for (int i = cut; i < fieldSize; ++i)
        out.writeByte (0);
}

/** The five text fields that follow the header, the last of them reserved; fails naming the
    first field cut short. */
juce::Result readTextFields (Addsynth& def, juce::InputStream& in)
{
    struct Field
    {
        juce::String* text;
        int size;
        const char* what;
    };
    juce::String reserved;
    // The five fields come in file order and total 160 bytes after the header; the reserved field
    // is read and then thrown away.
    for (const auto& field : { Field { &def.name, 32, "the stop name" },
             Field { &def.copyright, 56, "the copyright" },
             Field { &def.mnemonic, 8, "the mnemonic" },
             Field { &def.comments, 56, "the comments" },
             Field { &reserved, 8, "reserved field" } })
    {
        // Reading stops at the first short field; the fields before it have already been stored.
        if (const auto result = readTextField (*field.text, in, field.size); result.failed())
            return juce::Result::fail ("Failed to read " + juce::String (field.what) + ": " + result.getErrorMessage());
    }
    return juce::Result::ok();
}

int clampCount (int count) noexcept
{
    // A negative count or one above 64 means all 64, and 0 stays 0. Examples: -1 gives 64, 100
    // gives 64, 10 gives 10.
    return (count < 0 || count > HN_func::numHarmonics) ? HN_func::numHarmonics : count;
}

} // namespace

//==============================================================================
N_func::N_func() noexcept
{
    reset (0.0f);
}

void N_func::reset (float v) noexcept
{
    // The mask goes back to point 4 alone whatever v is, so every value equals v and only that one
    // point counts as set.
    mask = defaultMask;
    for (auto& x : values)
        x = v;
}

float N_func::operator[] (int n) const noexcept
{
    // Grid points lie 6 note indexes apart. Example: n = 15 gives q = 2 and r = 3, halfway between
    // values[2] and values[3]. Because n < 60 here, q + 1 is at most 10 (n = 59 gives q = 9).
    if (n <= 0)
        return values[0];
    if (n >= lastNoteIndex)
        return values[numPoints - 1];

    const int q = n / 6;
    const int r = n - 6 * q;
    if (r == 0)
        return values[q];
    return values[q] + ((values[q + 1] - values[q]) * (float) r) / 6.0f;
}

// Works in point-index space and accepts the ends in either order; the end points themselves are
// never written. Example: from 4 to 1 with values 10 and 4 gives a slope of 2, so points 2 and 3
// become 6 and 8.
void N_func::drawLine (int from, int to, float fromValue, float toValue) noexcept
{
    // Straight line through (from, fromValue) and (to, toValue), drawn strictly between them.
    const float slope = (toValue - fromValue) / (float) (to - from);
    const int lo = juce::jmin (from, to);
    const int hi = juce::jmax (from, to);
    for (int k = lo + 1; k < hi; ++k)
        values[k] = slope * (float) (k - from) + fromValue;
}

void N_func::setValue (int i, float v) noexcept
{
    if (i < 0 || i >= numPoints)
        return;

    // The point is stored and marked set before its neighbours are searched, so the search never
    // stops at point i itself.
    values[i] = v;
    mask |= 1 << i;

    int j = i - 1;
    while (j >= 0 && ! isSet (j))
        --j;
    // With no set point below, every value below takes v; with the nearest one directly adjacent,
    // there is nothing to redraw.
    if (j < 0)
    {
        for (int k = 0; k < i; ++k)
            values[k] = v;
    }
    else if (j < i - 1)
    {
        drawLine (i, j, v, values[j]);
    }

    int u = i + 1;
    while (u < numPoints && ! isSet (u))
        ++u;
    // Example: only point 4 set at -20, then setValue (8, 0): points 5 to 7 become -15, -10 and
    // -5, and points 9 and 10 become 0.
    if (u >= numPoints)
    {
        for (int k = i + 1; k < numPoints; ++k)
            values[k] = v;
    }
    else if (u > i + 1)
    {
        drawLine (i, u, v, values[u]);
    }
}

void N_func::clearValue (int i) noexcept
{
    // Nothing happens when point i is not set or is the only set point; otherwise the curve would
    // lose every set point.
    if (! isSet (i) || (mask & pointBits & ~(1 << i)) == 0)
        return;

    mask &= ~(1 << i);

    int c = i - 1;
    while (c >= 0 && ! isSet (c))
        --c;
    int u = i + 1;
    while (u < numPoints && ! isSet (u))
        ++u;

    // With set points on both sides the gap becomes a line between them; with one on one side
    // only, the freed stretch takes that neighbour's value.
    if (c >= 0 && u < numPoints)
    {
        drawLine (c, u, values[c], values[u]);
    }
    else if (c >= 0)
    {
        for (int k = c + 1; k < numPoints; ++k)
            values[k] = values[c];
    }
    else if (u < numPoints)
    {
        for (int k = 0; k < u; ++k)
            values[k] = values[u];
    }
}

float N_func::getValue (int i) const noexcept
{
    return (i >= 0 && i < numPoints) ? values[i] : 0.0f;
}

bool N_func::isSet (int i) const noexcept
{
    // The range test comes before the shift, so no shift by an amount outside the mask's bits is
    // ever made.
    return i >= 0 && i < numPoints && (mask & (1 << i)) != 0;
}

juce::var N_func::toVar() const
{
    // All eleven values are stored, not only the set points, so interpolated values are written
    // too.
    juce::Array<juce::var> list;
    for (auto v : values)
        list.add ((double) v);

    auto* object = new juce::DynamicObject();
    object->setProperty ("mask", (int) mask);
    object->setProperty ("values", list);
    return juce::var (object);
}

void N_func::fromVar (const juce::var& value)
{
    if (! json::isObject (value))
        return;

    // The mask is replaced before "values" is checked, so an object whose array is missing or
    // short keeps the old values under the new mask.
    mask = json::toInt (value.getProperty ("mask", {}));

    const auto* list = value.getProperty ("values", {}).getArray();
    if (list != nullptr && list->size() >= numPoints)
        for (int k = 0; k < numPoints; ++k)
            values[k] = (float) json::toNumber (list->getReference (k));
}

void N_func::write (juce::OutputStream& out) const
{
    // The framework's stream writes integers and floats little-endian, giving the 48-byte record
    // that `read` expects.
    out.writeInt (mask);
    for (auto v : values)
        out.writeFloat (v);
}

bool N_func::read (juce::InputStream& in)
{
    char record[recordSize];
    // The whole record is read in one call. Example: when only 10 bytes arrive, the mask and
    // values[0] are decoded and values[1] onwards read as zero.
    const int got = juce::jmax (0, in.read (record, recordSize));

    // Like reading number by number: a number whose four bytes are not all there reads as zero.
    auto numberAt = [&] (int offset) -> std::uint32_t {
        return offset + 4 <= got ? juce::ByteOrder::littleEndianInt (record + offset) : 0u;
    };

    mask = (std::int32_t) numberAt (0);
    for (int k = 0; k < numPoints; ++k)
    {
        const std::uint32_t bits = numberAt (4 + 4 * k);
        // memcpy moves the stored bit pattern into the float without breaking type-aliasing rules.
        std::memcpy (&values[k], &bits, sizeof (float));
    }
    return got == recordSize;
}

//==============================================================================
void HN_func::reset (float v) noexcept
{
    for (auto& c : curves)
        c.reset (v);
}

void HN_func::setValue (int i, float v) noexcept
{
    // Each curve runs its own redraw, so curves whose set points differ can end with different
    // values between the grid points.
    for (auto& c : curves)
        c.setValue (i, v);
}

void HN_func::setValue (int h, int i, float v) noexcept
{
    if (h >= 0 && h < numHarmonics)
        curves[(size_t) h].setValue (i, v);
}

void HN_func::clearValue (int i) noexcept
{
    for (auto& c : curves)
        c.clearValue (i);
}

void HN_func::clearValue (int h, int i) noexcept
{
    if (h >= 0 && h < numHarmonics)
        curves[(size_t) h].clearValue (i);
}

float HN_func::getValue (int h, int i) const noexcept
{
    return (h >= 0 && h < numHarmonics) ? curves[(size_t) h].getValue (i) : 0.0f;
}

bool HN_func::isSet (int h, int i) const noexcept
{
    return h >= 0 && h < numHarmonics && curves[(size_t) h].isSet (i);
}

juce::var HN_func::toVar (int count) const
{
    juce::Array<juce::var> list;
    // Addsynth always passes 64; fromVar accepts only arrays of 64 or more elements.
    const int n = clampCount (count);
    for (int h = 0; h < n; ++h)
        list.add (curves[(size_t) h].toVar());
    return list;
}

void HN_func::fromVar (const juce::var& value)
{
    const auto* list = value.getArray();
    if (list == nullptr || list->size() < numHarmonics)
        return;

    for (int h = 0; h < numHarmonics; ++h)
        curves[(size_t) h].fromVar (list->getReference (h));
}

void HN_func::write (juce::OutputStream& out, int count) const
{
    const int n = clampCount (count);
    for (int h = 0; h < n; ++h)
        curves[(size_t) h].write (out);
}

bool HN_func::read (juce::InputStream& in, int count)
{
    const int n = clampCount (count);
    bool complete = true;
    // The read is placed before `&&`, so every curve is still read after an earlier record came up
    // short.
    for (int h = 0; h < n; ++h)
        complete = curves[(size_t) h].read (in) && complete;
    return complete;
}

//==============================================================================
template <int N>
juce::Result readString (juce::String& text, juce::InputStream& in)
{
    return readTextField (text, in, N);
}

// Explicit instantiations for the 56- and 8-byte field sizes, the only ones other files can link
// against.
template juce::Result readString<56> (juce::String&, juce::InputStream&);
template juce::Result readString<8> (juce::String&, juce::InputStream&);

//==============================================================================
Addsynth::Addsynth()
{
    reset();
}

void Addsynth::resetHarmonicTables() noexcept
{
    // Harmonics default to -100 dB, the bottom of their range, so a harmonic that no record fills
    // stays at that level.
    h_lev.reset (-100.0f);
    h_ran.reset (0.0f);
    h_att.reset (0.05f);
    h_atp.reset (0.0f);
}

void Addsynth::reset() noexcept
{
    note_min = 36;
    note_max = 96;
    fn = 1;
    fd = 1;
    n_vol.reset (-20.0f);
    n_off.reset (0.0f);
    n_ran.reset (0.0f);
    n_ins.reset (0.0f);
    n_att.reset (0.01f);
    n_atd.reset (0.0f);
    n_dct.reset (0.01f);
    n_dcd.reset (0.0f);
    resetHarmonicTables();
}

juce::Result Addsynth::read (juce::InputStream& in)
{
    unsigned char header[headerSize];
    // The header is read in one call; a file shorter than 32 bytes fails here, before the
    // signature is checked.
    if (in.read (header, headerSize) < headerSize)
        return juce::Result::fail ("Failed to read the header");

    if (std::memcmp (header, "CALVOR", 6) != 0)
        return juce::Result::fail ("Invalid header signature");

    // A stored count of 0 means 48 records per table, and counts above 64 are cut to 64.
    int count = header[26];
    if (count == 0)
        count = 48;
    count = juce::jmin (count, (int) HN_func::numHarmonics);
    // Signed: a version byte of 0xff reads as -1, and only three note curves are then read.
    const int version = (std::int8_t) header[7];

    // These four bytes are read as signed, so they range from -128 to 127.
    note_min = (std::int8_t) header[28];
    note_max = fromNoteMaxField ((std::int8_t) header[29]);
    fn = (std::int8_t) header[30];
    fd = (std::int8_t) header[31];

    if (const auto result = readTextFields (*this, in); result.failed())
        return result;

    bool complete = n_vol.read (in);
    complete = n_off.read (in) && complete;
    complete = n_ran.read (in) && complete;
    // Files before version 2 carry only three note curves; the other five keep the values they had
    // before the read.
    if (version >= 2)
        for (auto* curve : { &n_ins, &n_att, &n_atd, &n_dct, &n_dcd })
            complete = curve->read (in) && complete;

    // A file cut inside the data its own header declares is damaged: zeroed curves would play
    // every harmonic at full level.
    if (! complete)
        return juce::Result::fail ("Failed to read the note curves: the file ends inside them");

    // Curves beyond the declared count keep the defaults rather than values left from before: with
    // count 48, curves 48 to 63 stay at -100 dB.
    resetHarmonicTables();
    for (auto* table : { &h_lev, &h_ran, &h_att, &h_atp })
        complete = table->read (in, count) && complete;

    if (! complete)
        return juce::Result::fail ("Failed to read the harmonic tables: the file ends inside them");

    // Values are held within range only after both stages have read successfully.
    holdCurvesInRange();
    return juce::Result::ok();
}

juce::Result Addsynth::readFromResource (const juce::String& resourceName)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource (resourceName.toRawUTF8(), size);
    if (data == nullptr)
        return juce::Result::fail ("Unable to read embedded resource: " + resourceName);

    // The size is clamped to 0 or more, and passing false makes the stream read the resource's
    // bytes in place.
    juce::MemoryInputStream in (data, (size_t) juce::jmax (0, size), false);
    return read (in);
}

juce::Result Addsynth::readFromFile (const juce::File& file)
{
    if (! file.exists())
        return juce::Result::fail ("File does not exist");

    const auto extension = file.getFileExtension().toLowerCase();
    if (extension != ".cv0" && extension != ".json")
        return juce::Result::fail ("Unknown file format");

    // Only a regular file of a sane size is opened; anything else (a named pipe would block for
    // ever, a link to a device never end) reads as empty, as a file that cannot be opened does.
    if (extension == ".cv0")
    {
        juce::MemoryBlock bytes;
        // The load result is not checked: an unreadable file leaves the block empty, and `read`
        // then fails on the header.
        files::loadRegularFile (file, bytes);
        juce::MemoryInputStream in (bytes, false);
        return read (in);
    }

    // A text that does not parse makes fromVar change nothing, so the result is ok either way.
    const auto text = loadTextLeniently (file);
    fromVar (json::parse (text));
    return juce::Result::ok();
}

// The layout adds up to fileSize: 32 header + 160 text + 8 x 48 note curves + 4 x 64 x 48 harmonic
// records = 12864 bytes.
void Addsynth::write (juce::OutputStream& out) const
{
    out.write ("CALVOR", 6);
    out.writeByte (0);
    out.writeByte ((char) fileVersion);
    for (int i = 0; i < 18; ++i)
        out.writeByte (0);
    // The harmonic count byte is always 64, matching the 64 records written for each table below.
    out.writeByte ((char) HN_func::numHarmonics);
    out.writeByte (0);
    // Only the low byte is kept, and `read` takes it as signed, so only values from -128 to 127
    // come back unchanged.
    for (auto v : { note_min, note_max, fn, fd })
        out.writeByte ((char) (v & 0xff));

    writeTextField (out, name, 32);
    writeTextField (out, copyright, 56);
    writeTextField (out, mnemonic, 8);
    writeTextField (out, comments, 56);
    for (int i = 0; i < 8; ++i)
        out.writeByte (0);

    // All eight note curves are always written, as version 2 requires.
    for (auto* curve : { &n_vol, &n_off, &n_ran, &n_ins, &n_att, &n_atd, &n_dct, &n_dcd })
        curve->write (out);
    for (auto* table : { &h_lev, &h_ran, &h_att, &h_atp })
        table->write (out, HN_func::numHarmonics);
}

juce::var Addsynth::toVar() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("version", fileVersion);
    object->setProperty ("n_harm", HN_func::numHarmonics);
    object->setProperty ("note_min", (int) note_min);
    object->setProperty ("note_max", (int) note_max);
    object->setProperty ("fn", (int) fn);
    object->setProperty ("fd", (int) fd);
    object->setProperty ("name", name);
    object->setProperty ("copyright", copyright);
    object->setProperty ("mnemonic", mnemonic);
    object->setProperty ("comments", comments);
    object->setProperty ("n_vol", n_vol.toVar());
    object->setProperty ("n_off", n_off.toVar());
    object->setProperty ("n_ran", n_ran.toVar());
    object->setProperty ("n_ins", n_ins.toVar());
    object->setProperty ("n_att", n_att.toVar());
    object->setProperty ("n_atd", n_atd.toVar());
    object->setProperty ("n_dct", n_dct.toVar());
    object->setProperty ("n_dcd", n_dcd.toVar());
    object->setProperty ("h_lev", h_lev.toVar (HN_func::numHarmonics));
    object->setProperty ("h_ran", h_ran.toVar (HN_func::numHarmonics));
    object->setProperty ("h_att", h_att.toVar (HN_func::numHarmonics));
    object->setProperty ("h_atp", h_atp.toVar (HN_func::numHarmonics));
    return juce::var (object);
}

void Addsynth::fromVar (const juce::var& value)
{
    if (! json::isObject (value))
        return;

    auto property = [&value] (const char* key) { return value.getProperty (key, {}); };

    // A missing version reads as 0, so only the first three note curves are taken from the JSON.
    const int version = json::toInt (property ("version"));

    note_min = json::toInt (property ("note_min"));
    note_max = fromNoteMaxField (json::toInt (property ("note_max")));
    fn = json::toInt (property ("fn"));
    fd = json::toInt (property ("fd"));

    name = property ("name").toString();
    copyright = property ("copyright").toString();
    mnemonic = property ("mnemonic").toString();
    comments = property ("comments").toString();

    n_vol.fromVar (property ("n_vol"));
    n_off.fromVar (property ("n_off"));
    n_ran.fromVar (property ("n_ran"));
    if (version >= 2)
    {
        n_ins.fromVar (property ("n_ins"));
        n_att.fromVar (property ("n_att"));
        n_atd.fromVar (property ("n_atd"));
        n_dct.fromVar (property ("n_dct"));
        n_dcd.fromVar (property ("n_dcd"));
    }

    // The tables are reset first, so a table missing from the JSON, or given with fewer than 64
    // entries, holds defaults and not earlier values.
    resetHarmonicTables();
    h_lev.fromVar (property ("h_lev"));
    h_ran.fromVar (property ("h_ran"));
    h_att.fromVar (property ("h_att"));
    h_atp.fromVar (property ("h_atp"));

    holdCurvesInRange();
}

void Addsynth::holdCurvesInRange() noexcept
{
    // NaN takes the range's fallback; any other value, infinities included, is clamped to the
    // nearer bound. Example: an n_vol of 5 becomes 0, and a NaN becomes -20.
    auto hold = [] (N_func& curve, const ValueRange& range) {
        for (auto& v : curve.values)
            v = std::isnan (v) ? range.fallback : juce::jlimit (range.low, range.high, v);
    };
    auto holdTable = [&hold] (HN_func& table, const ValueRange& range) {
        for (auto& curve : table.curves)
            hold (curve, range);
    };

    hold (n_vol, pipeLevelRange);
    hold (n_off, pitchOffsetRange);
    hold (n_ran, randomPitchRange);
    hold (n_ins, instabilityRange);
    hold (n_att, attackTimeRange);
    hold (n_atd, detuneRange);
    hold (n_dct, releaseTimeRange);
    hold (n_dcd, detuneRange);
    holdTable (h_lev, harmonicLevelRange);
    holdTable (h_ran, levelSpreadRange);
    holdTable (h_att, attackTimeRange);
    holdTable (h_atp, overshootRange);
}

} // namespace calvor

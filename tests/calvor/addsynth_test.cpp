/*
 * Tests the Addsynth stop definition and its two curve types: N_func, eleven points read over note
 * indexes 0 to 60, and HN_func, 64 such curves indexed by harmonic. buildFile crafts binary files,
 * truncated cuts them and readBlock reads them. Together they check the fixed byte layout, what
 * the header's version and count bytes select, and the exact error message for each place a file
 * can end. JSON tests go through toVar and fromVar, and file tests check how readFromFile picks a
 * reader by extension. The last test renders a Pipewave from out-of-range definitions to check
 * that both readers hold every curve within the Addsynth range constants.
 */
#include "calvor/addsynth.h"
#include "calvor/json.h"
#include "calvor/pipewave.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include "support/scopedhome.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using calvor::Addsynth;
using calvor::HN_func;
using calvor::N_func;

namespace
{

// Copies the eleven point values so that whole curves compare in one EXPECT_EQ and print in full
// on failure.
std::vector<float> valuesOf (const N_func& c)
{
    return std::vector<float> (std::begin (c.values), std::end (c.values));
}

// Point k holds 10 k, so point 10 holds 100 and each note index between two points adds 10 / 6.
// The mask is left at the fresh value 16, so point 4 is the only point marked as set.
N_func rampCurve()
{
    N_func c;
    for (int k = 0; k < 11; ++k)
        c.values[k] = 10.0f * (float) k;
    return c;
}

//==============================================================================
// Crafted binary files. Note curve c has mask 1000 + c and values noteValue (c, k); record j of
// table t has mask (t + 1) * 100 + j and all values tableValue (t, j). The values tell the curves
// apart and lie within every curve's range, so the readers keep them as they are.

float noteValue (int c, int k)
{
    // Curve 0 lands in n_vol, so it runs from 0 down to -0.1 like a level. Any other curve c runs
    // from c up to c + 0.1; for example curve 4, which is n_att, holds 4.0 at point 0.
    return c == 0 ? -0.01f * (float) k : (float) c + 0.01f * (float) k;
}

float tableValue (int t, int j)
{
    // Table 0 is h_lev, so its values go negative, down to -31.5 at record 63. The other tables
    // rise to 0.05 × 63 = 3.15 at record 63.
    return (t == 0 ? -0.5f : 0.05f) * (float) j;
}

// Describes what buildFile writes: the two header bytes that declare a layout, and how many note
// curves and table records actually follow. The file can therefore disagree with its own header.
// The defaults give a full version 2 file of 12864 bytes.
struct Layout
{
    // Written at offset 7. Version bytes 2 and 3 make the reader take eight note curves, while 0,
    // 1 and 200 make it take three.
    int versionByte = 2;
    // Written at offset 26. The reader takes 0 as 48 records, takes 1 to 64 as they stand, and
    // caps 65 or 255 at 64.
    int countByte = 64;
    int noteCurves = 8;
    int recordsPerTable = 64;
};

// Writes exactly size bytes. A text as long as size or longer is cut with no terminator; a shorter
// one is followed by zero padding up to size.
void appendField (juce::MemoryOutputStream& out, const char* text, int size)
{
    const auto n = (int) std::strlen (text);
    out.write (text, (size_t) std::min (n, size));
    for (int i = n; i < size; ++i)
        out.writeByte (0);
}

// The header is 32 bytes: "CALVOR", a zero, the version byte, eighteen zeros, the count byte, a
// zero, then note_min, note_max, fn and fd at offsets 28 to 31. Five text fields follow and end at
// 192, then the note curves and the four tables as 48-byte records (an int mask and eleven
// floats). With the defaults that gives 192 + 8 × 48 = 576 bytes before the tables and 576 + 4 ×
// 64 × 48 = 12864 in all.
juce::MemoryBlock buildFile (const Layout& layout, std::array<unsigned char, 4> range = { 36, 67, 1, 2 })
{
    juce::MemoryOutputStream out;
    out.write ("CALVOR", 6);
    out.writeByte (0);
    out.writeByte ((char) layout.versionByte);
    for (int i = 0; i < 18; ++i)
        out.writeByte (0);
    out.writeByte ((char) layout.countByte);
    out.writeByte (0);
    // The four range bytes are written unsigned here, but the reader takes each one as a signed
    // byte (see HeaderBytesAreSignExtended).
    for (auto b : range)
        out.writeByte ((char) b);

    appendField (out, "Test flute", 32);
    appendField (out, "(c) nobody", 56);
    appendField (out, "TFL", 8);
    appendField (out, "a comment", 56);
    appendField (out, "", 8);

    for (int c = 0; c < layout.noteCurves; ++c)
    {
        // Masks of 1000 + c show which file slot each Addsynth note curve was read from.
        out.writeInt (1000 + c);
        for (int k = 0; k < 11; ++k)
            out.writeFloat (noteValue (c, k));
    }
    for (int t = 0; t < 4; ++t)
        for (int j = 0; j < layout.recordsPerTable; ++j)
        {
            // Record masks from 100 to 463 show both the table and the harmonic each record went
            // to.
            out.writeInt ((t + 1) * 100 + j);
            for (int k = 0; k < 11; ++k)
                out.writeFloat (tableValue (t, j));
        }
    return out.getMemoryBlock();
}

// A size past the end keeps the whole block rather than reading beyond it.
juce::MemoryBlock truncated (const juce::MemoryBlock& block, size_t size)
{
    return juce::MemoryBlock (block.getData(), std::min (size, block.getSize()));
}

juce::Result readBlock (Addsynth& a, const juce::MemoryBlock& block)
{
    // The stream refers to the block's bytes without copying them, so the block must outlive the
    // read; here it lives for the whole call.
    juce::MemoryInputStream in (block, false);
    return a.read (in);
}

// Lists the note curves in the order the file stores them, as the 1000 + c masks in
// VersionTwoFileFillsEveryField confirm. Versions below 2 fill only the first three.
std::array<const N_func*, 8> noteCurves (const Addsynth& a)
{
    return { &a.n_vol, &a.n_off, &a.n_ran, &a.n_ins, &a.n_att, &a.n_atd, &a.n_dct, &a.n_dcd };
}

// Lists the tables in file order; in a full file the first one starts at offset 576.
std::array<const HN_func*, 4> tables (const Addsynth& a)
{
    return { &a.h_lev, &a.h_ran, &a.h_att, &a.h_atp };
}

// Compares every field that a file or JSON round trip carries, including each curve's mask and all
// eleven values, and names the failing curve in the message.
void expectSameDefinition (const Addsynth& a, const Addsynth& b)
{
    EXPECT_EQ (a.name, b.name);
    EXPECT_EQ (a.copyright, b.copyright);
    EXPECT_EQ (a.mnemonic, b.mnemonic);
    EXPECT_EQ (a.comments, b.comments);
    EXPECT_EQ (a.note_min, b.note_min);
    EXPECT_EQ (a.note_max, b.note_max);
    EXPECT_EQ (a.fn, b.fn);
    EXPECT_EQ (a.fd, b.fd);
    for (size_t c = 0; c < 8; ++c)
    {
        EXPECT_EQ (noteCurves (a)[c]->mask, noteCurves (b)[c]->mask) << "note curve " << c;
        EXPECT_EQ (valuesOf (*noteCurves (a)[c]), valuesOf (*noteCurves (b)[c])) << "note curve " << c;
    }
    for (size_t t = 0; t < 4; ++t)
        for (size_t h = 0; h < 64; ++h)
        {
            EXPECT_EQ (tables (a)[t]->curves[h].mask, tables (b)[t]->curves[h].mask) << t << "/" << h;
            EXPECT_EQ (valuesOf (tables (a)[t]->curves[h]), valuesOf (tables (b)[t]->curves[h])) << t << "/" << h;
        }
}

/** A definition with a distinct value in every number. */
Addsynth distinctDefinition()
{
    Addsynth a;
    a.name = juce::String (juce::CharPointer_UTF8 ("Rohrfl\xc3\xb6te 8"));
    a.copyright = "free";
    a.mnemonic = "RF8";
    a.comments = "no comment";
    a.note_min = 36;
    // 67 rather than 46, since a stored note_max of 46 reads back as 96 from both readers.
    a.note_max = 67;
    a.fn = 1;
    a.fd = 2;
    // Levels below 0 dB, everything else positive, all within the curves' ranges.
    int seed = 1;
    // seed counts up across every mask and value, so no two curves match. n_vol gets mask 1 and
    // values from -0.0037 to -0.0407, n_off gets mask 12, and h_lev starts at mask 89. The largest
    // value, the last one of h_atp, is 0.0013 × 2904, about 3.78.
    for (auto* c : { &a.n_vol, &a.n_off, &a.n_ran, &a.n_ins, &a.n_att, &a.n_atd, &a.n_dct, &a.n_dcd })
    {
        c->mask = seed;
        for (auto& v : c->values)
            v = (c == &a.n_vol ? -0.0037f : 0.0037f) * (float) seed++;
    }
    for (auto* t : { &a.h_lev, &a.h_ran, &a.h_att, &a.h_atp })
        for (auto& c : t->curves)
        {
            c.mask = seed;
            for (auto& v : c.values)
                v = (t == &a.h_lev ? -0.0013f : 0.0013f) * (float) seed++;
        }
    return a;
}

} // namespace

//==============================================================================
TEST (NFunc, NewCurveAndReset)
{
    N_func c;
    // A fresh curve has only point 4 set (mask bit 4, which is 16) and reads zero everywhere.
    EXPECT_EQ (c.mask, 16);
    EXPECT_TRUE (c.isSet (4));
    EXPECT_FALSE (c.isSet (3));
    EXPECT_EQ (c[24], 0.0f);

    // setValue adds point 0 to the mask. reset then puts the mask back to point 4 alone and fills
    // all eleven values.
    c.setValue (0, 3.0f);
    c.reset (2.5f);
    EXPECT_EQ (c.mask, 16);
    EXPECT_EQ (valuesOf (c), std::vector<float> (11, 2.5f));
}

TEST (NFunc, InterpolatesInFloatAndClampsOutsideTheGrid)
{
    // Point k sits at note index 6 k. Index 9 is therefore halfway from 10 to 20, and index 59 is
    // five sixths of the way from 90 to 100. The pair of checks on 59 shows the result is worked
    // out in float as 90 + 50 / 6.
    const auto c = rampCurve();
    EXPECT_EQ (c[0], 0.0f);
    EXPECT_EQ (c[9], 15.0f);
    EXPECT_EQ (c[59], 98.333336f);
    EXPECT_EQ (c[59], 90.0f + (10.0f * 5.0f) / 6.0f);
    EXPECT_EQ (c[60], 100.0f);
    EXPECT_EQ (c[1], 10.0f / 6.0f);

    // A definition spanning more than 61 notes asks beyond the grid: the ends hold.
    EXPECT_EQ (c[61], 100.0f);
    EXPECT_EQ (c[1000], 100.0f);
    EXPECT_EQ (c[-1], 0.0f);
    EXPECT_EQ (c[std::numeric_limits<int>::min()], 0.0f);
}

TEST (NFunc, SetAndClearRedrawTheLines)
{
    N_func c;
    c.reset (0.0f);
    // With points 4 and 8 set, the curve is flat outside them and linear between them: from 0 up
    // to 8 in steps of 2 from point 4 to point 8.
    c.setValue (8, 8.0f);
    EXPECT_EQ (c.mask, 16 + 256);
    EXPECT_EQ (valuesOf (c), (std::vector<float> { 0, 0, 0, 0, 0, 2, 4, 6, 8, 8, 8 }));

    // Clearing point 8 leaves point 4 alone, so the whole curve is redrawn flat at its value 0.
    c.clearValue (8);
    EXPECT_EQ (c.mask, 16);
    EXPECT_EQ (valuesOf (c), std::vector<float> (11, 0.0f));

    // Point 0 at 5 and point 4 at 0 give steps of 1.25 downward, then a flat 0 from point 4 on.
    c.setValue (0, 5.0f);
    EXPECT_EQ (valuesOf (c), (std::vector<float> { 5, 3.75f, 2.5f, 1.25f, 0, 0, 0, 0, 0, 0, 0 }));

    // Clearing point 4 redraws between its neighbours 0 and 10 after setting 10.
    c.setValue (10, 15.0f);
    EXPECT_EQ (valuesOf (c), (std::vector<float> { 5, 3.75f, 2.5f, 1.25f, 0, 2.5f, 5, 7.5f, 10, 12.5f, 15 }));
    c.clearValue (4);
    EXPECT_EQ (c.mask, 1 + 1024);
    EXPECT_EQ (valuesOf (c), (std::vector<float> { 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 }));

    // Only the upper set point left: flat below it.
    c.clearValue (0);
    EXPECT_EQ (c.mask, 1024);
    EXPECT_EQ (valuesOf (c), std::vector<float> (11, 15.0f));
}

TEST (NFunc, PointIndexesOutsideTheGridChangeNothing)
{
    auto c = rampCurve();
    const auto before = valuesOf (c);
    c.setValue (11, 1.0f);
    c.setValue (-1, 1.0f);
    c.clearValue (11);
    c.clearValue (-1);
    // Clearing the last set point is refused, so a curve always keeps at least one point here.
    c.clearValue (4); // the only set point stays
    c.clearValue (3); // not set
    EXPECT_EQ (c.mask, 16);
    EXPECT_EQ (valuesOf (c), before);

    // Reads outside points 0 to 10 return 0, and isSet reports nothing set for 11, -1 or 40.
    EXPECT_EQ (c.getValue (11), 0.0f);
    EXPECT_EQ (c.getValue (-1), 0.0f);
    EXPECT_FALSE (c.isSet (11));
    EXPECT_FALSE (c.isSet (-1));
    EXPECT_FALSE (c.isSet (40));
}

TEST (NFunc, JsonForm)
{
    auto c = rampCurve();
    c.mask = 5;
    // toVar writes the mask and all eleven values, with every number printed with a decimal point.
    EXPECT_EQ (juce::JSON::toString (c.toVar(), true),
        "{\"mask\": 5, \"values\": [0.0, 10.0, 20.0, 30.0, 40.0, 50.0, 60.0, 70.0, 80.0, 90.0, 100.0]}");

    N_func d;
    // A list of only ten values is ignored and leaves the values at zero, but the mask is still
    // taken.
    d.fromVar (juce::JSON::parse ("{\"mask\": 3, \"values\": [1,2,3,4,5,6,7,8,9,10]}"));
    EXPECT_EQ (d.mask, 3);
    EXPECT_EQ (valuesOf (d), std::vector<float> (11, 0.0f));

    // A missing mask reads as 0, and a list of twelve values gives its first eleven.
    d.fromVar (juce::JSON::parse ("{\"values\": [1,2,3,4,5,6,7,8,9,10,11,12]}"));
    EXPECT_EQ (d.mask, 0);
    EXPECT_EQ (valuesOf (d), (std::vector<float> { 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11 }));

    d.mask = 9;
    // An array and a plain number are both not objects, so neither changes the mask or the values.
    d.fromVar (juce::JSON::parse ("[{\"mask\": 1}]"));
    d.fromVar (juce::var (7));
    EXPECT_EQ (d.mask, 9);
    EXPECT_EQ (d.values[0], 1.0f);

    // Numbers beyond the int range saturate instead of being cast out of range.
    d.fromVar (juce::JSON::parse ("{\"mask\": 1e300}"));
    EXPECT_EQ (d.mask, std::numeric_limits<int>::max());

    // Numbers written as text, and exponents too long to read, read as what they say (the
    // framework's own reading wrapped "1e2147483648" round to 0, and read 1e-1000000 as infinite).
    d.fromVar (calvor::json::parse (R"({"mask": "1e4294967297", "values": ["1e2147483648", "-1e2147483648", 1e-1000000,
                                        "-1e-1000000", "2.5e1", 0e1000000, 7, 8, 9, 10, 11]})"));
    // The quoted mask saturates to the int maximum just as 1e300 does. Values too large for float
    // become infinities, tiny ones become zero, and "2.5e1" reads as 25.
    EXPECT_EQ (d.mask, std::numeric_limits<int>::max());
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ (valuesOf (d), (std::vector<float> { inf, -inf, 0, 0, 25, 0, 7, 8, 9, 10, 11 }));
}

TEST (NFunc, BinaryRecord)
{
    N_func c;
    // The distinct bytes 04 03 02 01 show that the mask is written little-endian.
    c.mask = 0x01020304;
    c.values[0] = 1.0f;
    c.values[10] = -2.0f;

    juce::MemoryOutputStream out;
    c.write (out);
    ASSERT_EQ (out.getDataSize(), 48u);
    const auto* b = static_cast<const unsigned char*> (out.getData());
    EXPECT_EQ (b[0], 0x04);
    EXPECT_EQ (b[3], 0x01);
    // 1.0f and -2.0f appear as their IEEE single bit patterns, at offsets 4 and 44 (4 + 10 × 4).
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (b + 4), 0x3f800000u);
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (b + 44), 0xc0000000u);

    N_func d;
    juce::MemoryInputStream in (out.getData(), out.getDataSize(), false);
    EXPECT_TRUE (d.read (in));
    EXPECT_EQ (d.mask, c.mask);
    EXPECT_EQ (valuesOf (d), valuesOf (c));

    // Cut inside the third value: the first two numbers are taken, the rest reads as zero.
    N_func e = rampCurve();
    // Ten bytes hold the mask, values[0] and two bytes of values[1]. The ramp's old values, 10 and
    // 100 at those points, do not survive the failed read.
    juce::MemoryInputStream cut (out.getData(), 10, false);
    EXPECT_FALSE (e.read (cut));
    EXPECT_EQ (e.mask, c.mask);
    EXPECT_EQ (e.values[0], 1.0f);
    EXPECT_EQ (e.values[1], 0.0f);
    EXPECT_EQ (e.values[10], 0.0f);
}

TEST (HNFunc, AccessorsAndForms)
{
    HN_func t;
    t.reset (-100.0f);
    // The three-argument forms address one harmonic's point. The two-argument forms act on that
    // point in all 64 curves, as the checks on harmonics 0 and 63 show.
    t.setValue (2, 0, 3.0f);
    EXPECT_EQ (t.getValue (2, 0), 3.0f);
    EXPECT_TRUE (t.isSet (2, 0));
    EXPECT_FALSE (t.isSet (3, 0));
    t.setValue (6, 1.0f);
    EXPECT_TRUE (t.isSet (0, 6));
    EXPECT_TRUE (t.isSet (63, 6));
    t.clearValue (6);
    EXPECT_FALSE (t.isSet (63, 6));
    t.clearValue (2, 0);
    EXPECT_FALSE (t.isSet (2, 0));

    // Harmonic indexes outside 0 to 63 read nothing and write nothing.
    t.setValue (64, 0, 1.0f);
    t.setValue (-1, 0, 1.0f);
    t.clearValue (64, 4);
    EXPECT_EQ (t.getValue (64, 0), 0.0f);
    EXPECT_EQ (t.getValue (-1, 0), 0.0f);
    EXPECT_FALSE (t.isSet (64, 4));
    EXPECT_FALSE (t.isSet (-1, 4));

    // toVar (n) lists the first n curves; an n above 64, or a negative one, means all 64.
    EXPECT_EQ (t.toVar (0).getArray()->size(), 0);
    EXPECT_EQ (t.toVar (5).getArray()->size(), 5);
    EXPECT_EQ (t.toVar (100).getArray()->size(), 64);
    EXPECT_EQ (t.toVar (-1).getArray()->size(), 64);

    juce::MemoryOutputStream all, few;
    // write follows the same count rule: 64 records of 48 bytes make 3072 bytes, and three make
    // 144.
    t.write (all, -1);
    t.write (few, 3);
    EXPECT_EQ (all.getDataSize(), 3072u);
    EXPECT_EQ (few.getDataSize(), 144u);
}

TEST (HNFunc, FromVarNeedsSixtyFourCurves)
{
    // Builds n curves with curve h flat at h, in the form toVar writes them.
    auto curveList = [] (int n) {
        juce::Array<juce::var> list;
        for (int h = 0; h < n; ++h)
        {
            N_func c;
            c.reset ((float) h);
            list.add (c.toVar());
        }
        return juce::var (list);
    };

    HN_func t;
    // With 63 curves the table keeps its fresh zeros.
    t.fromVar (curveList (63));
    EXPECT_EQ (t.getValue (10, 0), 0.0f);

    // With 65 curves the first 64 are taken and the extra one is ignored.
    t.fromVar (curveList (65));
    EXPECT_EQ (t.getValue (10, 0), 10.0f);
    EXPECT_EQ (t.getValue (63, 0), 63.0f);

    t.fromVar (juce::var ("not a list"));
    EXPECT_EQ (t.getValue (63, 0), 63.0f);
}

TEST (HNFunc, ReadCountsAndKeepsTheRest)
{
    HN_func src;
    for (int h = 0; h < 64; ++h)
        src.curves[(size_t) h].reset ((float) h + 1.0f);
    juce::MemoryOutputStream out;
    src.write (out, 64);

    HN_func t;
    t.reset (-5.0f);
    juce::MemoryInputStream in (out.getData(), out.getDataSize(), false);
    // A count of 3 replaces harmonics 0 to 2 only; the rest keep -5.
    EXPECT_TRUE (t.read (in, 3));
    EXPECT_EQ (t.getValue (2, 0), 3.0f);
    EXPECT_EQ (t.getValue (3, 0), -5.0f);

    juce::MemoryInputStream again (out.getData(), out.getDataSize(), false);
    // A count of -1 reads all 64 curves.
    EXPECT_TRUE (t.read (again, -1));
    EXPECT_EQ (t.getValue (63, 0), 64.0f);

    // 100 bytes hold only two whole 48-byte records, so asking for 64 fails.
    juce::MemoryInputStream shortStream (out.getData(), 100, false);
    EXPECT_FALSE (t.read (shortStream, 64));
}

//==============================================================================
TEST (Addsynth, DefaultsAndReset)
{
    Addsynth a;
    EXPECT_TRUE (a.name.isEmpty());
    EXPECT_EQ (a.note_min, 36);
    EXPECT_EQ (a.note_max, 96);
    EXPECT_EQ (a.fn, 1);
    EXPECT_EQ (a.fd, 1);
    EXPECT_EQ (a.n_vol[30], -20.0f);
    EXPECT_EQ (a.n_att[30], 0.01f);
    EXPECT_EQ (a.n_dct[30], 0.01f);
    EXPECT_EQ (a.n_off[30], 0.0f);
    EXPECT_EQ (a.h_lev.getValue (63, 10), -100.0f);
    EXPECT_EQ (a.h_att.getValue (0, 0), 0.05f);
    EXPECT_EQ (a.h_ran.getValue (0, 0), 0.0f);
    EXPECT_EQ (a.h_atp.curves[5].mask, 16);

    a.name = "kept";
    a.note_min = 0;
    a.h_lev.reset (1.0f);
    // reset restores the numbers and the curves but leaves name as it was.
    a.reset();
    EXPECT_EQ (a.name, "kept");
    EXPECT_EQ (a.note_min, 36);
    EXPECT_EQ (a.h_lev.getValue (3, 3), -100.0f);
}

TEST (AddsynthFile, WriteProducesTheFileLayout)
{
    Addsynth a;
    // Reading the crafted file and writing it again must give back every byte, texts and zero
    // padding included.
    ASSERT_TRUE (readBlock (a, buildFile ({})).wasOk());

    juce::MemoryOutputStream out;
    a.write (out);
    const auto expected = buildFile ({});
    ASSERT_EQ (out.getDataSize(), (size_t) Addsynth::fileSize);
    ASSERT_EQ (expected.getSize(), (size_t) Addsynth::fileSize);
    EXPECT_EQ (std::memcmp (out.getData(), expected.getData(), expected.getSize()), 0);

    // The tables start at 576, 3648, 6720 and 9792.
    const auto* bytes = static_cast<const char*> (out.getData());
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ ((int) juce::ByteOrder::littleEndianInt (bytes + 576 + 3072 * t), (t + 1) * 100);
}

TEST (AddsynthFile, VersionTwoFileFillsEveryField)
{
    Addsynth a;
    ASSERT_TRUE (readBlock (a, buildFile ({})).wasOk());
    EXPECT_EQ (a.name, "Test flute");
    EXPECT_EQ (a.copyright, "(c) nobody");
    EXPECT_EQ (a.mnemonic, "TFL");
    EXPECT_EQ (a.comments, "a comment");
    EXPECT_EQ (a.note_min, 36);
    EXPECT_EQ (a.note_max, 67);
    EXPECT_EQ (a.fn, 1);
    EXPECT_EQ (a.fd, 2);
    for (size_t c = 0; c < 8; ++c)
    {
        EXPECT_EQ (noteCurves (a)[c]->mask, 1000 + (int) c);
        EXPECT_EQ (noteCurves (a)[c]->values[10], noteValue ((int) c, 10));
    }
    for (size_t t = 0; t < 4; ++t)
        for (int h = 0; h < 64; ++h)
        {
            EXPECT_EQ (tables (a)[t]->curves[(size_t) h].mask, (int) (t + 1) * 100 + h);
            // getValue (h, 7) reads point 7 of harmonic h; every point of a crafted record holds
            // tableValue.
            EXPECT_EQ (tables (a)[t]->getValue (h, 7), tableValue ((int) t, h));
        }
}

TEST (AddsynthFile, WriteReadRoundTrip)
{
    // Because every value is distinct, two curves swapped on the way would fail the comparison.
    const auto a = distinctDefinition();
    juce::MemoryOutputStream out;
    a.write (out);

    Addsynth b;
    ASSERT_TRUE (readBlock (b, out.getMemoryBlock()).wasOk());
    expectSameDefinition (a, b);
}

// label names the instance, size is where the file is cut, and message is the exact text the read
// must return.
struct FailureCase
{
    const char* label;
    size_t size;
    const char* message;
};

class AddsynthFailures : public testing::TestWithParam<FailureCase>
{
};

TEST_P (AddsynthFailures, ReportsItsOwnMessage)
{
    const auto& c = GetParam();
    Addsynth a;
    const auto result = readBlock (a, truncated (buildFile ({}), c.size));
    EXPECT_TRUE (result.failed());
    EXPECT_EQ (result.getErrorMessage(), c.message);
}

// Each text-field message counts the bytes left for that field. A cut at 52 leaves 52 − 32 = 20 of
// the 32-byte name, and a cut at 123 leaves 3 of the mnemonic that starts at 120. A cut at 31 is
// one byte short of the header, 192 ends just before the note curves, 576 just before the tables,
// and 12863 one byte before the end.
INSTANTIATE_TEST_SUITE_P (
    Cut,
    AddsynthFailures,
    testing::Values (
        FailureCase { "empty", 0, "Failed to read the header" },
        FailureCase { "header31", 31, "Failed to read the header" },
        FailureCase { "name", 52, "Failed to read the stop name: Failed to read string of length 32 20 bytes read instead" },
        FailureCase { "copyright", 84, "Failed to read the copyright: Failed to read string of length 56 20 bytes read instead" },
        FailureCase { "mnemonic", 123, "Failed to read the mnemonic: Failed to read string of length 8 3 bytes read instead" },
        FailureCase { "comments", 128, "Failed to read the comments: Failed to read string of length 56 0 bytes read instead" },
        FailureCase { "reserved", 191, "Failed to read reserved field: Failed to read string of length 8 7 bytes read instead" },
        FailureCase { "noNoteCurves", 192, "Failed to read the note curves: the file ends inside them" },
        FailureCase { "insideNoteCurves", 300, "Failed to read the note curves: the file ends inside them" },
        FailureCase { "noTables", 576, "Failed to read the harmonic tables: the file ends inside them" },
        FailureCase { "insideLastTable", 12863, "Failed to read the harmonic tables: the file ends inside them" }),
    [] (const auto& info) { return std::string (info.param.label); });

TEST (AddsynthFile, WrongSignature)
{
    auto block = buildFile ({});
    // Byte 5 is the last letter of the signature. The header is long enough, so it is the
    // signature check that fails.
    static_cast<char*> (block.getData())[5] = 'X';
    Addsynth a;
    EXPECT_EQ (readBlock (a, block).getErrorMessage(), "Invalid header signature");
}

TEST (AddsynthFile, FieldsBeforeTheFailureKeepTheirValues)
{
    Addsynth a;
    ASSERT_TRUE (readBlock (a, truncated (buildFile ({}), 84)).failed());
    EXPECT_EQ (a.name, "Test flute");
    EXPECT_EQ (a.note_max, 67);
    EXPECT_TRUE (a.copyright.isEmpty());
}

struct LayoutCase
{
    const char* label;
    Layout stored; // what the file holds
    int expectedNoteCurves; // note curves taken from the file
    int expectedRecords; // records per table taken from the file
    // The built file's length, checked first so that each case really has the layout it claims.
    size_t expectedSize;
};

class AddsynthLayouts : public testing::TestWithParam<LayoutCase>
{
};

TEST_P (AddsynthLayouts, ReadsWhatTheHeaderDeclares)
{
    const auto& c = GetParam();
    const auto block = buildFile (c.stored);
    ASSERT_EQ (block.getSize(), c.expectedSize);

    Addsynth a;
    ASSERT_TRUE (readBlock (a, block).wasOk());

    // Curves the file does not fill must equal those of a fresh definition.
    const Addsynth fresh;
    for (int k = 0; k < 8; ++k)
    {
        const auto& curve = *noteCurves (a)[(size_t) k];
        if (k < c.expectedNoteCurves)
            EXPECT_EQ (curve.mask, 1000 + k) << k;
        else
            EXPECT_EQ (valuesOf (curve), valuesOf (*noteCurves (fresh)[(size_t) k])) << k;
    }
    // n_att is slot 4, so it comes from the file only when all eight note curves are read;
    // otherwise it keeps the default 0.01.
    EXPECT_EQ (a.n_att[0], c.expectedNoteCurves == 8 ? noteValue (4, 0) : 0.01f);

    for (size_t t = 0; t < 4; ++t)
        for (int h = 0; h < 64; ++h)
        {
            const auto& curve = tables (a)[t]->curves[(size_t) h];
            if (h < c.expectedRecords)
                EXPECT_EQ (curve.mask, (int) (t + 1) * 100 + h) << t << "/" << h;
            else
                EXPECT_EQ (valuesOf (curve), valuesOf (tables (fresh)[t]->curves[(size_t) h])) << t << "/" << h;
        }
    if (c.expectedRecords < 64)
    {
        EXPECT_EQ (a.h_lev.getValue (63, 5), -100.0f);
        EXPECT_EQ (a.h_att.getValue (63, 5), 0.05f);
    }
}

// Three note curves leave 192 + 3 × 48 = 336 bytes before the tables, so v1count10 is 336 + 4 × 10
// × 48. Count 0 declares 48 records, so its size is 576 + 4 × 48 × 48.
INSTANTIATE_TEST_SUITE_P (
    Versions,
    AddsynthLayouts,
    testing::Values (
        LayoutCase { "v2count64", { 2, 64, 8, 64 }, 8, 64, 12864 },
        LayoutCase { "v1count64", { 1, 64, 3, 64 }, 3, 64, 12624 },
        LayoutCase { "v0", { 0, 64, 3, 64 }, 3, 64, 12624 },
        LayoutCase { "v200", { 200, 64, 3, 64 }, 3, 64, 12624 },
        LayoutCase { "v3", { 3, 64, 8, 64 }, 8, 64, 12864 },
        LayoutCase { "count0", { 2, 0, 8, 48 }, 8, 48, 576 + 4 * 48 * 48 },
        LayoutCase { "count65", { 2, 65, 8, 64 }, 8, 64, 12864 },
        LayoutCase { "count255", { 2, 255, 8, 64 }, 8, 64, 12864 },
        LayoutCase { "count1", { 2, 1, 8, 1 }, 8, 1, 576 + 4 * 48 },
        LayoutCase { "v1count10", { 1, 10, 3, 10 }, 3, 10, 336 + 4 * 480 }),
    [] (const auto& info) { return std::string (info.param.label); });

TEST (AddsynthFile, DeclaredRecordsMissingIsDamaged)
{
    // Count byte 0 declares 48 records; a file holding only 47 per table is cut short.
    const auto block = buildFile ({ 2, 0, 8, 47 });
    Addsynth a;
    EXPECT_EQ (readBlock (a, block).getErrorMessage(), "Failed to read the harmonic tables: the file ends inside them");

    // Version 2 declares eight note curves: three are not enough.
    Addsynth b;
    // Cutting at 192 + 3 × 48 leaves exactly three whole note curves.
    EXPECT_EQ (readBlock (b, truncated (buildFile ({ 2, 64, 3, 0 }), 192 + 3 * 48)).getErrorMessage(),
        "Failed to read the note curves: the file ends inside them");
}

TEST (AddsynthFile, HeaderBytesAreSignExtended)
{
    struct Case
    {
        std::array<unsigned char, 4> bytes;
        int noteMin, noteMax, fn, fd;
    };
    // Bytes of 128 and above read as negative: 244 is −12, 214 is −42, 255 is −1 and 128 is −128.
    // A note_max of 46 reads as 96, while −42 is kept as it is.
    for (const auto& c : { Case { { 36, 46, 1, 1 }, 36, 96, 1, 1 },
             Case { { 244, 45, 3, 2 }, -12, 45, 3, 2 },
             Case { { 0, 127, 255, 128 }, 0, 127, -1, -128 },
             Case { { 36, 214, 0, 0 }, 36, -42, 0, 0 } })
    {
        Addsynth a;
        ASSERT_TRUE (readBlock (a, buildFile ({}, c.bytes)).wasOk());
        EXPECT_EQ (a.note_min, c.noteMin);
        EXPECT_EQ (a.note_max, c.noteMax);
        EXPECT_EQ (a.fn, c.fn);
        EXPECT_EQ (a.fd, c.fd);
    }
}

TEST (AddsynthFile, TextFieldsAtTheirLimits)
{
    auto block = buildFile ({});
    auto* bytes = static_cast<char*> (block.getData());
    std::memset (bytes + 32, 'n', 32); // name without any zero byte
    std::memset (bytes + 120, 'm', 8); // mnemonic without any zero byte
    std::memset (bytes + 64, 0, 56);
    std::memcpy (bytes + 64, "Caf\xe9 \xc3\xa9t\xc3", 9); // Latin-1 e-acute, a UTF-8 one, a cut sequence
    std::memset (bytes + 128, 0, 56);
    std::memcpy (bytes + 128, "\xe2\x82\xac 5\0tail", 9);

    Addsynth a;
    ASSERT_TRUE (readBlock (a, block).wasOk());
    // A field with no zero byte keeps one byte fewer than its size: 31 of the name's 32 and 7 of
    // the mnemonic's 8.
    EXPECT_EQ (a.name, juce::String (std::string (31, 'n')));
    EXPECT_EQ (a.mnemonic, "mmmmmmm");
    // Bytes that are not valid UTF-8 read as one Latin-1 character each, including the cut
    // sequence's lead byte, while the valid UTF-8 pair stays as it is.
    EXPECT_EQ (a.copyright, juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9 \xc3\xa9t\xc3\x83")));
    // Reading stops at the first zero byte, so "tail" is dropped.
    EXPECT_EQ (a.comments, juce::String (juce::CharPointer_UTF8 ("\xe2\x82\xac 5")));
}

TEST (AddsynthFile, WriteCutsTextsOnCharacterBoundaries)
{
    Addsynth a;
    a.name = juce::String (std::string (40, 'x'));
    a.mnemonic = juce::String (juce::CharPointer_UTF8 ("ab\xc3\xa9\xc3\xa9\xc3\xa9")); // 8 bytes: a b é é é
    a.comments = juce::String (juce::CharPointer_UTF8 ("\xe2\x82\xac"));
    a.copyright = juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe2\x82\xac"), 30); // 90 bytes

    juce::MemoryOutputStream out;
    a.write (out);
    ASSERT_EQ (out.getDataSize(), (size_t) Addsynth::fileSize);
    const auto* bytes = static_cast<const unsigned char*> (out.getData());
    EXPECT_EQ (bytes[63], 0);
    EXPECT_EQ (bytes[119], 0);
    EXPECT_EQ (bytes[127], 0);

    Addsynth b;
    ASSERT_TRUE (readBlock (b, out.getMemoryBlock()).wasOk());
    EXPECT_EQ (b.name, juce::String (std::string (31, 'x')));
    // At most size − 1 bytes fit, and a character is not split. Seven bytes would cut the third é,
    // so six are kept, and 55 bytes hold 18 three-byte euro signs (54 bytes).
    EXPECT_EQ (b.mnemonic, juce::String (juce::CharPointer_UTF8 ("ab\xc3\xa9\xc3\xa9")));
    EXPECT_EQ (b.comments, a.comments);
    EXPECT_EQ (b.copyright, juce::String::repeatedString (juce::CharPointer_UTF8 ("\xe2\x82\xac"), 18));
}

TEST (AddsynthFile, ReadStringInstances)
{
    const char data[] = "abcdefgh";
    juce::String text ("before");
    juce::MemoryInputStream shortStream (data, 5, false);
    // The message gives the wanted length and the bytes actually read, and text keeps "before".
    EXPECT_EQ (calvor::readString<8> (text, shortStream).getErrorMessage(),
        "Failed to read string of length 8 5 bytes read instead");
    EXPECT_EQ (text, "before");

    juce::MemoryInputStream in (data, 8, false);
    // Eight bytes fill the field, but only seven characters are kept, as with a full name.
    EXPECT_TRUE (calvor::readString<8> (text, in).wasOk());
    EXPECT_EQ (text, "abcdefg");
}

TEST (AddsynthFile, MissingResource)
{
    Addsynth a;
    const auto result = a.readFromResource ("no_such_thing_cv0");
    EXPECT_EQ (result.getErrorMessage(), "Unable to read embedded resource: no_such_thing_cv0");
}

TEST (AddsynthFile, ReadFromFileByExtension)
{
    calvor::test::ScopedHome home;
    const auto folder = home.getFolder();
    const auto binary = buildFile ({});

    Addsynth missing;
    // Existence is checked before the extension, so both missing files give the same message.
    EXPECT_EQ (missing.readFromFile (folder.getChildFile ("gone.cv0")).getErrorMessage(), "File does not exist");
    EXPECT_EQ (missing.readFromFile (folder.getChildFile ("gone.txt")).getErrorMessage(), "File does not exist");

    const auto txt = folder.getChildFile ("notes.txt");
    ASSERT_TRUE (txt.replaceWithData (binary.getData(), binary.getSize()));
    Addsynth other;
    // The bytes form a valid binary file, but the .txt extension alone rejects it.
    EXPECT_EQ (other.readFromFile (txt).getErrorMessage(), "Unknown file format");

    const auto upper = folder.getChildFile ("Flute.CV0");
    // Extensions match regardless of case.
    ASSERT_TRUE (upper.replaceWithData (binary.getData(), binary.getSize()));
    Addsynth flute;
    EXPECT_TRUE (flute.readFromFile (upper).wasOk());
    EXPECT_EQ (flute.fd, 2);

    const auto empty = folder.getChildFile ("empty.cv0");
    ASSERT_TRUE (empty.create().wasOk());
    Addsynth e;
    EXPECT_EQ (e.readFromFile (empty).getErrorMessage(), "Failed to read the header");

    const auto dir = folder.getChildFile ("folder.cv0");
    ASSERT_TRUE (dir.createDirectory().wasOk());
    Addsynth d;
    // A directory with the extension fails at the header, just like an empty file.
    EXPECT_EQ (d.readFromFile (dir).getErrorMessage(), "Failed to read the header");

    const auto json = folder.getChildFile ("Reed.Json");
    const char jsonText[] = "{\"version\": 2, \"note_min\": 24, \"note_max\": 46, \"fn\": 3, \"fd\": 2,"
                            " \"name\": \"Caf\xe9\"}"; // a Latin-1 byte: not UTF-8
    ASSERT_TRUE (json.replaceWithData (jsonText, sizeof (jsonText) - 1));
    Addsynth r;
    EXPECT_TRUE (r.readFromFile (json).wasOk());
    EXPECT_EQ (r.note_min, 24);
    // note_max 46 comes back as 96, as it does from the binary reader, and the lone Latin-1 byte
    // still reads as é.
    EXPECT_EQ (r.note_max, 96);
    EXPECT_EQ (r.fn, 3);
    EXPECT_EQ (r.name, juce::String (juce::CharPointer_UTF8 ("Caf\xc3\xa9")));

    const auto bad = folder.getChildFile ("bad.json");
    ASSERT_TRUE (bad.replaceWithText ("this is not json"));
    Addsynth b;
    // Text that is not JSON still reads as a success and leaves every default in place, since
    // fromVar ignores anything that is not an object.
    EXPECT_TRUE (b.readFromFile (bad).wasOk());
    EXPECT_EQ (b.note_min, 36);
    EXPECT_EQ (b.note_max, 96);
    EXPECT_EQ (b.fn, 1);
    EXPECT_EQ (b.fd, 1);
}

TEST (AddsynthFile, DeeplyNestedJsonIsNotParsed)
{
    calvor::test::ScopedHome home;
    const auto file = home.getFolder().getChildFile ("deep.json");

    // Nested far beyond any stop definition: left as it was instead of recursing off the stack.
    ASSERT_TRUE (file.replaceWithText ("{\"fn\": 5, \"x\": " + juce::String::repeatedString ("[", 200000) + "}"));
    Addsynth deep;
    EXPECT_TRUE (deep.readFromFile (file).wasOk());
    // fn keeps its default 1, so nothing was taken from the file, yet the read is reported as a
    // success.
    EXPECT_EQ (deep.fn, 1);

    // Brackets inside strings do not count.
    ASSERT_TRUE (file.replaceWithText ("{\"fn\": 5, \"name\": \"" + juce::String::repeatedString ("[", 1000)
        + "\\\"\", \"x\": '{{{{'}"));
    Addsynth text;
    EXPECT_TRUE (text.readFromFile (file).wasOk());
    EXPECT_EQ (text.fn, 5);
    EXPECT_EQ (text.name.length(), 1001);
}

//==============================================================================
TEST (AddsynthJson, WritesEveryKeyInOrder)
{
    const auto v = distinctDefinition().toVar();
    const auto& props = v.getDynamicObject()->getProperties();
    const char* keys[] = { "version", "n_harm", "note_min", "note_max", "fn", "fd", "name", "copyright", "mnemonic",
        "comments", "n_vol", "n_off", "n_ran", "n_ins", "n_att", "n_atd", "n_dct", "n_dcd",
        "h_lev", "h_ran", "h_att", "h_atp" };
    // Exactly 22 keys, in this order.
    ASSERT_EQ (props.size(), 22);
    for (int i = 0; i < 22; ++i)
        EXPECT_EQ (props.getName (i).toString(), keys[i]);
    EXPECT_EQ ((int) v["version"], 2);
    EXPECT_EQ ((int) v["n_harm"], 64);
    EXPECT_EQ (v["h_atp"].getArray()->size(), 64);
    EXPECT_EQ (v["n_dcd"]["values"].getArray()->size(), 11);
}

TEST (AddsynthJson, RoundTripThroughValueAndText)
{
    const auto a = distinctDefinition();

    Addsynth b;
    b.fromVar (a.toVar());
    expectSameDefinition (a, b);

    Addsynth c;
    // The text form must also read back equal, so the printed floats lose nothing the definition
    // holds.
    c.fromVar (juce::JSON::parse (juce::JSON::toString (a.toVar())));
    expectSameDefinition (a, c);

    auto d = distinctDefinition();
    d.note_max = 46;
    Addsynth e;
    e.fromVar (d.toVar());
    // A note_max of 46 turns into 96 on the JSON path too.
    EXPECT_EQ (e.note_max, 96);
}

TEST (AddsynthJson, MissingKeysFallBack)
{
    Addsynth a = distinctDefinition();
    // An empty object zeroes the numbers, empties the texts and resets the tables to their
    // defaults, but leaves the note curves alone.
    a.fromVar (juce::JSON::parse ("{}"));
    EXPECT_EQ (a.note_min, 0);
    EXPECT_EQ (a.note_max, 0);
    EXPECT_EQ (a.fn, 0);
    EXPECT_EQ (a.fd, 0);
    EXPECT_TRUE (a.name.isEmpty());
    EXPECT_TRUE (a.comments.isEmpty());
    EXPECT_EQ (a.n_vol.mask, distinctDefinition().n_vol.mask); // note curves left as they were
    EXPECT_EQ (a.h_lev.getValue (0, 0), -100.0f);
    EXPECT_EQ (a.h_att.getValue (63, 10), 0.05f);

    Addsynth b;
    // Neither unparsable text nor a list is an object, so b keeps every default.
    b.fromVar (juce::JSON::parse ("not json at all"));
    b.fromVar (juce::JSON::parse ("[1, 2, 3]"));
    EXPECT_EQ (b.note_min, 36);
    EXPECT_EQ (b.note_max, 96);
    EXPECT_EQ (b.fn, 1);
    EXPECT_EQ (b.fd, 1);

    Addsynth c;
    // −1e40 saturates to the int minimum, 4.9 is cut down to 4, and n_vol given as a bare number
    // is ignored.
    c.fromVar (juce::JSON::parse ("{\"note_max\": 45, \"note_min\": -1e40, \"fn\": 4.9, \"n_vol\": 3}"));
    EXPECT_EQ (c.note_max, 45);
    EXPECT_EQ (c.note_min, std::numeric_limits<int>::min());
    EXPECT_EQ (c.fn, 4);
    EXPECT_EQ (c.n_vol[0], -20.0f);
}

TEST (AddsynthJson, VersionSelectsTheNoteCurves)
{
    auto source = distinctDefinition().toVar();
    // Version 1, and no version at all, both read only the first three note curves.
    for (int version : { 1, 0 })
    {
        if (version == 1)
            source.getDynamicObject()->setProperty ("version", 1);
        else
            source.getDynamicObject()->removeProperty ("version");

        Addsynth a;
        a.fromVar (source);
        // n_ran is the third curve, so it is taken; n_ins, n_att and n_dct keep their defaults.
        EXPECT_EQ (a.n_ran.mask, distinctDefinition().n_ran.mask);
        EXPECT_EQ (a.n_att[0], 0.01f);
        EXPECT_EQ (a.n_dct[0], 0.01f);
        EXPECT_EQ (a.n_ins.mask, 16);
    }
}

TEST (AddsynthJson, TablesNeedSixtyFourCurves)
{
    auto source = distinctDefinition().toVar();
    auto* list = source["h_lev"].getArray();
    // With 63 curves, h_lev stays at its default −100 everywhere while the other tables are still
    // read.
    list->removeLast();
    Addsynth a;
    a.fromVar (source);
    for (int h = 0; h < 64; ++h)
        EXPECT_EQ (a.h_lev.getValue (h, 3), -100.0f);
    EXPECT_EQ (a.h_ran.getValue (0, 0), distinctDefinition().h_ran.getValue (0, 0));
}

//==============================================================================
namespace
{

/** Loudest sample of the pipe at note index 24 (440 Hz) generated from the definition. */
float pipePeak (Addsynth& def)
{
    calvor::Pipewave pipe (def, 24, 440.0f);
    pipe.prepateToPlay (44100.0f);
    float peak = 0.0f;
    for (auto v : pipe.wave)
        peak = std::max (peak, std::abs (v));
    return peak;
}

void expectWithinRanges (const Addsynth& a, const char* label)
{
    // n_atd and n_dcd share the detune range, and h_att uses the same attack time range as n_att.
    const std::pair<const N_func*, Addsynth::ValueRange> notes[] = {
        { &a.n_vol, Addsynth::pipeLevelRange },
        { &a.n_off, Addsynth::pitchOffsetRange },
        { &a.n_ran, Addsynth::randomPitchRange },
        { &a.n_ins, Addsynth::instabilityRange },
        { &a.n_att, Addsynth::attackTimeRange },
        { &a.n_atd, Addsynth::detuneRange },
        { &a.n_dct, Addsynth::releaseTimeRange },
        { &a.n_dcd, Addsynth::detuneRange },
    };
    const std::pair<const HN_func*, Addsynth::ValueRange> harmonics[] = {
        { &a.h_lev, Addsynth::harmonicLevelRange },
        { &a.h_ran, Addsynth::levelSpreadRange },
        { &a.h_att, Addsynth::attackTimeRange },
        { &a.h_atp, Addsynth::overshootRange },
    };
    // Written as two comparisons that a NaN fails, so a NaN counts as out of range.
    auto check = [label] (const N_func& curve, const Addsynth::ValueRange& range) {
        for (auto v : curve.values)
            EXPECT_TRUE (v >= range.low && v <= range.high) << label << ": " << v;
    };
    for (const auto& [curve, range] : notes)
        check (*curve, range);
    for (const auto& [table, range] : harmonics)
        for (const auto& curve : table->curves)
            check (curve, range);
}

} // namespace

// Curves are held within their documented ranges by both readers, so that no stop definition can
// drive the output far beyond full scale.
TEST (AddsynthRanges, ReadersHoldEveryCurve)
{
    // One harmonic at 0 dB, the pipe level at +200 dB and an endless attack overshoot: held at
    // 0 dB and 10, the pipe peaks at about 3.2 in its attack and at 1 after.
    Addsynth loud;
    loud.n_vol.reset (200.0f);
    loud.h_lev.curves[0].reset (0.0f);
    loud.h_ran.reset (std::numeric_limits<float>::quiet_NaN());
    // 1e30 far exceeds any overshoot the readers allow; it is held at 10.
    loud.h_atp.reset (1e30f);
    juce::MemoryOutputStream out;
    loud.write (out);

    Addsynth binary;
    ASSERT_TRUE (readBlock (binary, out.getMemoryBlock()).wasOk());
    expectWithinRanges (binary, "binary +200 dB");
    // The +200 dB level reads back held at 0.
    EXPECT_EQ (binary.n_vol[24], 0.0f);
    EXPECT_EQ (binary.h_ran.getValue (5, 5), 0.0f); // not a number: the default
    EXPECT_LT (pipePeak (binary), 3.25f);

    Addsynth fromJson;
    // The JSON reader gets the same out-of-range definition through text and must hold it just the
    // same.
    fromJson.fromVar (juce::JSON::parse (juce::JSON::toString (loud.toVar())));
    expectWithinRanges (fromJson, "JSON +200 dB");
    EXPECT_LT (pipePeak (fromJson), 3.25f);

    // A real rank's file whose version byte says 1: the five later note curves are read as the
    // first harmonic levels, and every table from the wrong place.
    int size = 0;
    const char* data = BinaryData::getNamedResource ("I_principal_8_cv0", size);
    ASSERT_NE (data, nullptr);
    juce::MemoryBlock file (data, (size_t) size);
    Addsynth right;
    ASSERT_TRUE (readBlock (right, file).wasOk());
    // Offset 7 is the version byte; setting it to 1 makes the reader take three note curves and
    // read everything after them from the wrong offsets.
    static_cast<char*> (file.getData())[7] = 1;
    Addsynth wrong;
    ASSERT_TRUE (readBlock (wrong, file).wasOk());
    expectWithinRanges (wrong, "version byte 1");
    EXPECT_LT (pipePeak (wrong), 1.0f);
    // Even misread, the rank stays below full scale and within eight times the peak of its correct
    // reading.
    EXPECT_LT (pipePeak (wrong), 8.0f * pipePeak (right));
}

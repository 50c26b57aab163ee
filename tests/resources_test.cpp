// The embedded resources: their table order and names, the impulse responses' format, reverberation
// and level, and the generated files against their generators (the committed impulse responses,
// images and icons must be what the programs in tools/ make today).

#include "../tools/artwork/artwork.h"
#include "../tools/irsynth/irsynth.h"

#include <BinaryData.h>

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstring>

namespace
{
// Pairs the identifier used to look a resource up with the file name it was embedded from. The
// test compares both against the generated table at the same index.
struct Entry
{
    const char* resourceName;
    const char* originalFile;
};

// Resources 0 to 16; the stop definitions follow.
const Entry firstEntries[] {
    { "default_organ_json", "default_organ.json" },
    { "EBGaramond12AllSC_ttf", "EBGaramond12-AllSC.ttf" },
    { "routedgothicnarrow_ttf", "routed-gothic-narrow.ttf" },
    { "icon256_png", "icon256.png" },
    { "icon64_png", "icon64.png" },
    { "tuningforkhover_svg", "tuning-fork-hover.svg" },
    { "tuningfork_svg", "tuning-fork.svg" },
    { "_1st_baptist_nashville_balcony_wav", "1st_baptist_nashville_balcony.wav" },
    { "elveden_hall_suffolk_england_wav", "elveden_hall_suffolk_england.wav" },
    { "lady_chapel_stalbans_wav", "lady_chapel_stalbans.wav" },
    { "r1_nuclear_reactor_hall_wav", "r1_nuclear_reactor_hall.wav" },
    { "st_andrews_church_wav", "st_andrews_church.wav" },
    { "st_georges_far_wav", "st_georges_far.wav" },
    { "st_laurentius_molenbeek_wav", "st_laurentius_molenbeek.wav" },
    { "york_council_chamber_wav", "york_council_chamber.wav" },
    { "york_minster_wav", "york_minster.wav" },
    { "york_uni_sportscentre_wav", "york_uni_sportscentre.wav" },
};

// Copies the named resource's bytes into a block. When the lookup gives no data, it returns an
// empty block, so a missing resource fails the assertions by size or inequality and is never
// dereferenced.
juce::MemoryBlock resource (const juce::String& resourceName)
{
    int size = 0;
    const char* data = BinaryData::getNamedResource (resourceName.toRawUTF8(), size);
    return data != nullptr ? juce::MemoryBlock (data, (size_t) size) : juce::MemoryBlock();
}

// The embedded resource of an original file name.
juce::MemoryBlock resourceOfFile (const char* originalFile)
{
    // The identifier and file name lists are parallel arrays, so the index of the first matching
    // file name also picks the identifier.
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
        if (std::strcmp (BinaryData::originalFilenames[i], originalFile) == 0)
            return resource (BinaryData::namedResourceList[i]);
    // No matching file name gives an empty block. decodeWav then finds no reader and leaves
    // channels at 0, which fails the stereo assertion.
    return {};
}

// Holds the channel count and rate of a decoded WAV, plus its first two channels as doubles. Zero
// channels means the bytes did not decode.
struct Decoded
{
    int channels = 0;
    double sampleRate = 0.0;
    // Filled only for files with two or more channels, so both stay empty for a mono file.
    std::vector<double> left, right;
};

Decoded decodeWav (const juce::MemoryBlock& bytes)
{
    Decoded result;
    juce::WavAudioFormat format;
    // The stream reads the block in place without a copy. The true lets the format delete the
    // stream if it cannot open it, and on success the reader owns the stream, so this pointer
    // frees both. The block must outlive the reader, which it does inside this function.
    std::unique_ptr<juce::AudioFormatReader> reader (
        format.createReaderFor (new juce::MemoryInputStream (bytes, false), true));
    if (reader == nullptr)
        return result;

    result.channels = (int) reader->numChannels;
    result.sampleRate = reader->sampleRate;
    // Reads the whole file in one buffer; lengthInSamples is cast to int.
    juce::AudioBuffer<float> buffer ((int) reader->numChannels, (int) reader->lengthInSamples);
    reader->read (&buffer, 0, buffer.getNumSamples(), 0, true, true);
    // Only channels 0 and 1 are kept; any further channels are dropped.
    if (buffer.getNumChannels() >= 2)
    {
        result.left.assign (buffer.getReadPointer (0), buffer.getReadPointer (0) + buffer.getNumSamples());
        result.right.assign (buffer.getReadPointer (1), buffer.getReadPointer (1) + buffer.getNumSamples());
    }
    return result;
}
} // namespace

TEST (ResourceTable, HoldsTheFirstSeventeenResourcesInTableOrderThenOnlyStopDefinitions)
{
    const int count = (int) std::size (firstEntries);
    // Asserted rather than expected, so the loop below never indexes past the end of the table.
    ASSERT_GE (BinaryData::namedResourceListSize, count);

    for (int i = 0; i < count; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_STREQ (BinaryData::namedResourceList[i], firstEntries[i].resourceName);
        EXPECT_STREQ (BinaryData::originalFilenames[i], firstEntries[i].originalFile);

        const auto bytes = resource (firstEntries[i].resourceName);
        EXPECT_GT (bytes.getSize(), 0u);
        // resourceOfFile takes the first entry with this file name. Equality with the lookup by
        // identifier shows the two lists line up at this index.
        EXPECT_EQ (bytes, resourceOfFile (firstEntries[i].originalFile));
    }

    // Every entry after the seventeenth must come from a stop definition file.
    for (int i = count; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String original (BinaryData::originalFilenames[i]);
        // Streaming the name means a failure reports the file at fault.
        EXPECT_TRUE (original.endsWith (".cv0") || original.endsWith ("_cv0.json")) << original;
    }
}

TEST (ResourceTable, FontsAreTrueTypeAndDrawTheStopAndDivisionNames)
{
    for (const auto* name : { "EBGaramond12AllSC_ttf", "routedgothicnarrow_ttf" })
    {
        SCOPED_TRACE (name);
        const auto bytes = resource (name);
        ASSERT_GE (bytes.getSize(), 4u);
        // TrueType outlines: sfnt version 1.0, not the 'OTTO' of CFF-based OpenType.
        const auto* head = static_cast<const unsigned char*> (bytes.getData());
        EXPECT_EQ (juce::ByteOrder::bigEndianInt (head), 0x00010000u);

        // A typeface made from the bytes in memory, so the test does not depend on fonts installed
        // on the machine.
        auto typeface = juce::Typeface::createSystemTypefaceFor (bytes.getData(), bytes.getSize());
        ASSERT_NE (typeface, nullptr);
        EXPECT_TRUE (typeface->getName().isNotEmpty());

        // Every printable ASCII character has a glyph (names, pitches such as 2 2/3 and Roman numerals).
        juce::Array<int> glyphs;
        juce::Array<float> offsets;
        juce::String ascii;
        // Characters 33 to 126, 94 in all. Space is left out because it has no outline to check.
        for (juce::juce_wchar c = 33; c < 127; ++c)
            ascii += juce::String::charToString (c);
        typeface->getGlyphPositions (ascii, glyphs, offsets);
        // One glyph per character, so glyph i lines up with character i of the string in the
        // message below.
        ASSERT_EQ (glyphs.size(), ascii.length());
        for (int i = 0; i < glyphs.size(); ++i)
        {
            juce::Path outline;
            // A glyph whose outline is empty counts as missing, just like a failed lookup.
            EXPECT_TRUE (typeface->getOutlineForGlyph (glyphs[i], outline) && ! outline.isEmpty())
                << "no glyph for " << ascii.substring (i, i + 1);
        }
    }
}

TEST (ImpulseResponses, DecodeAsStereo44100WithTheReverberationAndLevelTheToolAskedFor)
{
    using namespace calvor::irsynth;

    // Every room the synthesis tool lists must be embedded under its fileName, or the decode below
    // fails.
    for (const auto& room : rooms())
    {
        SCOPED_TRACE (room.fileName);
        const auto decoded = decodeWav (resourceOfFile (room.fileName));
        ASSERT_EQ (decoded.channels, 2);
        EXPECT_EQ (decoded.sampleRate, 44100.0);
        // At least 4096 samples, about 93 ms at 44100 Hz.
        EXPECT_GE (decoded.left.size(), 4096u);
        // The length is the room's seconds times 44100, rounded. For example, 2.5 s gives 110250
        // samples.
        EXPECT_EQ (decoded.left.size(), (size_t) std::lround (room.seconds * 44100.0));

        // Reverberation time from the file by backward integration, every octave band 63 Hz to 8 kHz.
        const auto measured = measureReverberationTimes (decoded.left, decoded.right);
        for (int b = 0; b < numBands; ++b)
        {
            const double asked = reverberationTime (room, b);
            // A tolerance of 10 % of the target. An asked 2.0 s accepts 1.8 s to 2.2 s.
            EXPECT_NEAR (measured[(size_t) b], asked, 0.1 * asked) << bandCentre (b) << " Hz";
        }

        // Level: the engine's gain times the file carries the same energy in every room.
        double energy = 0.0;
        for (size_t i = 0; i < decoded.left.size(); ++i)
            energy += 0.5 * (decoded.left[i] * decoded.left[i] + decoded.right[i] * decoded.right[i]);
        // Energy scales with the square of amplitude, so the gain enters squared. The product must
        // land within 1 % of the shared reference.
        EXPECT_NEAR (energy * room.gain * room.gain, referenceEnergy, 0.01 * referenceEnergy);

        // The channels are decorrelated: over the tail (after the first 100 ms) they are far from
        // equal.
        double lr = 0.0, ll = 0.0, rr = 0.0;
        // 4410 samples is 100 ms at 44100 Hz, which skips the direct sound and early part.
        for (size_t i = 4410; i < decoded.left.size(); ++i)
        {
            lr += decoded.left[i] * decoded.right[i];
            ll += decoded.left[i] * decoded.left[i];
            rr += decoded.right[i] * decoded.right[i];
        }
        // The normalised correlation lies between 0 and 1, where 1 means the channels are equal up
        // to scale.
        EXPECT_LT (std::abs (lr) / std::sqrt (ll * rr), 0.5);
    }
}

TEST (ImpulseResponses, CommittedFilesAreWhatTheSynthesisMakes)
{
    using namespace calvor::irsynth;

    for (const auto& room : rooms())
    {
        SCOPED_TRACE (room.fileName);
        const auto made = toWav (synthesise (room));
        const auto stored = resourceOfFile (room.fileName);
        // The sizes must match before the byte loop, which indexes both by the same offsets.
        ASSERT_EQ (stored.getSize(), made.size());

        const auto* bytes = static_cast<const std::uint8_t*> (stored.getData());
        // The first 44 bytes are taken as the header and must match exactly, while samples only
        // need to match within one step.
        EXPECT_EQ (std::memcmp (bytes, made.data(), 44), 0) << "header";

        // Samples to within one step: the platform's mathematical functions may round differently.
        int worst = 0;
        // Samples are read as 16-bit pairs from byte 44. The i + 1 bound stops a trailing odd byte
        // from being read alone.
        for (size_t i = 44; i + 1 < made.size(); i += 2)
        {
            // Low byte plus high byte shifted up, then cast to signed. For example, 0xFF, 0xFF
            // gives 0xFFFF, which reads as -1.
            const auto a = (std::int16_t) (bytes[i] | (bytes[i + 1] << 8));
            const auto b = (std::int16_t) (made[i] | (made[i + 1] << 8));
            // The difference is taken in int so that extremes such as 32767 minus -32768 cannot
            // overflow.
            worst = std::max (worst, std::abs ((int) a - (int) b));
        }
        EXPECT_LE (worst, 1);
    }
}

TEST (Artwork, TuningForkImagesAreWhatTheToolWritesAndParseAsDrawables)
{
    const std::pair<const char*, juce::String> images[] {
        { "tuning-fork.svg", calvor::artwork::tuningForkImage() },
        { "tuning-fork-hover.svg", calvor::artwork::tuningForkHoverImage() },
    };
    // Indexed alongside images: the plain image must contain the first colour and the hover image
    // the second.
    const char* colours[] { "#CCCCCC", "#FFFFFF" };

    for (size_t i = 0; i < std::size (images); ++i)
    {
        SCOPED_TRACE (images[i].first);
        const auto stored = resourceOfFile (images[i].first);
        // Both sides are compared as text, so the stored file must match the tool's string
        // character for character.
        const auto text = juce::String::fromUTF8 (static_cast<const char*> (stored.getData()), (int) stored.getSize());
        EXPECT_EQ (text, images[i].second);
        EXPECT_TRUE (text.contains (colours[i]));

        auto xml = juce::XmlDocument::parse (text);
        ASSERT_NE (xml, nullptr);
        auto drawable = juce::Drawable::createFromSVG (*xml);
        ASSERT_NE (drawable, nullptr);
        const auto bounds = drawable->getDrawableBounds();
        EXPECT_FALSE (bounds.isEmpty());
        // The drawn shape must fit the 47 by 47 box that starts at the origin.
        EXPECT_TRUE (juce::Rectangle<float> (0.0f, 0.0f, 47.0f, 47.0f).contains (bounds)) << bounds.toString();
    }
}

TEST (Artwork, IconsAreWhatTheToolDraws)
{
    for (const int size : { 256, 64 })
    {
        SCOPED_TRACE (size);
        // Builds the file names icon256.png and icon64.png.
        const auto stored = resourceOfFile (("icon" + juce::String (size) + ".png").toRawUTF8());
        const auto storedImage = juce::PNGImageFormat::loadFrom (stored.getData(), stored.getSize());
        ASSERT_TRUE (storedImage.isValid());
        ASSERT_EQ (storedImage.getWidth(), size);
        ASSERT_EQ (storedImage.getHeight(), size);

        // Through PNG and back, as the stored one went.
        const auto png = calvor::artwork::toPng (calvor::artwork::drawIcon (size));
        const auto drawn = juce::PNGImageFormat::loadFrom (png.getData(), png.getSize());
        ASSERT_TRUE (drawn.isValid());

        int worst = 0;
        const juce::Image::BitmapData a (storedImage, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b (drawn, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                const auto p = a.getPixelColour (x, y), q = b.getPixelColour (x, y);
                // Takes the largest difference in any channel of any pixel. A limit of 1 allows
                // one step in 255 for rounding.
                worst = std::max ({ worst, std::abs (p.getRed() - q.getRed()), std::abs (p.getGreen() - q.getGreen()),
                    std::abs (p.getBlue() - q.getBlue()), std::abs (p.getAlpha() - q.getAlpha()) });
            }
        EXPECT_LE (worst, 1);

        // Opaque in the middle, transparent in the corners.
        EXPECT_EQ (storedImage.getPixelAt (size / 2, size / 2).getAlpha(), 255);
        // Only the top-left corner is sampled for transparency.
        EXPECT_EQ (storedImage.getPixelAt (0, 0).getAlpha(), 0);
    }
}

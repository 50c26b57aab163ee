#pragma once

// The tuning-button images and the application icons. The tool and the tests that regenerate the
// committed files share this header.

#include <juce_graphics/juce_graphics.h>

namespace calvor::artwork
{

/** A 47 x 47 tuning fork in one colour, leaning to the right: two tines joined by a bow, a stem and
    a round knob at its end. */
inline juce::String tuningForkSvg (juce::Colour colour)
{
    const auto hex = "#" + colour.toDisplayString (false);
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"47\" height=\"47\" viewBox=\"0 0 47 47\">\n"
           "  <g transform=\"rotate(35 23.5 23.5)\">\n"
           "    <path d=\"M18 5.5V21a5.5 5.5 0 0 0 11 0V5.5\" fill=\"none\" stroke=\""
        + hex + "\" stroke-width=\"3.4\" stroke-linecap=\"round\"/>\n"
                "    <path d=\"M23.5 26.5V39\" fill=\"none\" stroke=\""
        + hex + "\" stroke-width=\"3.8\"/>\n"
                "    <circle cx=\"23.5\" cy=\"40.5\" r=\"3.2\" fill=\""
        + hex + "\"/>\n"
                "  </g>\n"
                "</svg>\n";
}

/** The tuning button's image, light grey. */
inline juce::String tuningForkImage() { return tuningForkSvg (juce::Colour (0xffcccccc)); }

/** The tuning button's image under the mouse, white. */
inline juce::String tuningForkHoverImage() { return tuningForkSvg (juce::Colour (0xffffffff)); }

/** The application icon at `size` pixels square: a flat of seven organ pipes, the longest in the
    middle, standing on their rack on a dark rounded tile. */
inline juce::Image drawIcon (int size)
{
    juce::Image image (juce::Image::ARGB, size, size, true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.setImageResamplingQuality (juce::Graphics::highResamplingQuality);
    const float s = (float) size;

    // Tile.
    const auto tile = juce::Rectangle<float> (0.0f, 0.0f, s, s).reduced (s * 0.04f);
    const float corner = s * 0.18f;
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff3b3a36), 0.0f, tile.getY(),
        juce::Colour (0xff141414), 0.0f, tile.getBottom(), false));
    g.fillRoundedRectangle (tile, corner);
    g.setColour (juce::Colour (0xff66624f));
    g.drawRoundedRectangle (tile.reduced (s * 0.006f), corner, s * 0.012f);

    // Pipes: body length as a fraction of the icon, from left to right.
    const float lengths[] { 0.30f, 0.38f, 0.47f, 0.56f, 0.47f, 0.38f, 0.30f };
    const int numPipes = (int) std::size (lengths);
    const float left = s * 0.17f, right = s * 0.83f;
    const float pitch = (right - left) / (float) numPipes;
    const float width = pitch * 0.74f;
    const float rackTop = s * 0.79f;
    const float footLength = s * 0.13f;
    const float bodyBottom = rackTop - footLength;

    for (int i = 0; i < numPipes; ++i)
    {
        const float cx = left + pitch * ((float) i + 0.5f);
        const float x0 = cx - width * 0.5f, x1 = cx + width * 0.5f;
        const float top = bodyBottom - s * lengths[i];

        juce::ColourGradient metal (juce::Colour (0xff6f6850), x0, 0.0f, juce::Colour (0xff5e5843), x1, 0.0f, false);
        metal.addColour (0.35, juce::Colour (0xfff3eed6));
        metal.addColour (0.6, juce::Colour (0xffb9b293));
        g.setGradientFill (metal);

        // Conical foot, then the cylindrical body.
        juce::Path foot;
        foot.startNewSubPath (x0, bodyBottom);
        foot.lineTo (x1, bodyBottom);
        foot.lineTo (cx + width * 0.13f, rackTop);
        foot.lineTo (cx - width * 0.13f, rackTop);
        foot.closeSubPath();
        g.fillPath (foot);
        g.fillRect (juce::Rectangle<float> (x0, top, width, bodyBottom - top + s * 0.002f));

        // Open top, seen slightly from below.
        g.setColour (juce::Colour (0xff2b2a25));
        g.fillEllipse (x0 + width * 0.08f, top - width * 0.09f, width * 0.84f, width * 0.18f);

        // Mouth: upper lip arched, lower lip straight on the foot's edge.
        const float mouthHalf = width * 0.30f, mouthTop = bodyBottom - width * 0.42f;
        juce::Path mouth;
        mouth.startNewSubPath (cx - mouthHalf, bodyBottom);
        mouth.lineTo (cx - mouthHalf, mouthTop + width * 0.14f);
        mouth.quadraticTo (cx, mouthTop - width * 0.10f, cx + mouthHalf, mouthTop + width * 0.14f);
        mouth.lineTo (cx + mouthHalf, bodyBottom);
        mouth.closeSubPath();
        g.setColour (juce::Colour (0xff1c1b18));
        g.fillPath (mouth);
    }

    // Rack.
    const auto rack = juce::Rectangle<float> (s * 0.13f, rackTop, s * 0.74f, s * 0.06f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff8a5d35), 0.0f, rack.getY(),
        juce::Colour (0xff4b2f19), 0.0f, rack.getBottom(), false));
    g.fillRoundedRectangle (rack, s * 0.012f);

    return image;
}

/** `image` as PNG bytes. */
inline juce::MemoryBlock toPng (const juce::Image& image)
{
    juce::MemoryBlock block;
    juce::MemoryOutputStream stream (block, false);
    juce::PNGImageFormat().writeImageToStream (image, stream);
    stream.flush();
    return block;
}

} // namespace calvor::artwork

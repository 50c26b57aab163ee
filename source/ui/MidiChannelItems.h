#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace ui
{

/** Fills a MIDI channel selector: "All" with id 1, then "1" to "16" with ids 2 to 17, so that
    the selected id is the channel plus one and channel 0 means every channel. Message thread. */
inline void addMidiChannelItems (juce::ComboBox& box)
{
    box.addItem ("All", 1);
    for (int channel = 1; channel <= 16; ++channel)
        box.addItem (juce::String (channel), channel + 1);
}

} // namespace ui

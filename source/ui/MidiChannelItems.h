#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <atomic>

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

/** Selects `channel` (0 to 16) in a selector filled by addMidiChannelItems, without a change
    notification. Message thread. */
inline void showMidiChannel (juce::ComboBox& box, int channel)
{
    box.setSelectedId (channel + 1, juce::dontSendNotification);
}

/** Fills the selector, shows the channel the atomic holds and stores the player's choice into it
    at once; the atomic must outlive the box. Message thread. */
inline void attachMidiChannelSelector (juce::ComboBox& box, std::atomic<int>& channel)
{
    addMidiChannelItems (box);
    showMidiChannel (box, channel.load());
    box.onChange = [&box, &channel] {
        if (const int id = box.getSelectedId(); id > 0)
            channel.store (id - 1);
    };
}

} // namespace ui

#pragma once

#include "calvor/addsynth.h"
#include "calvor/pipewave.h"
#include "calvor/scale.h"

#include <juce_core/juce_core.h>

namespace calvor
{

/**
    The rank of pipes made from one stop definition: one pipe per MIDI note of the definition's
    note range, tuned to a pitch of A and a temperament.

    The note range is limited to MIDI notes 0 to 127; a definition whose range lies outside, or
    whose lowest note is above its highest, gives a rank without pipes that never sounds.
*/
class Rankwave
{
public:
    static constexpr int lowestNote = 0;
    static constexpr int highestNote = 127;

    /** Takes the note range; no pipes yet. The definition must outlive the rank. Any thread. */
    explicit Rankwave (Addsynth& synth);

    /** Deletes any pipes (the last first) and makes one new dirty pipe without a wave per note,
        with its frequency. Message thread, or the thread that builds the ranks; allocates. */
    void createPipes (const Scale& scale, float tuningFrequency);

    /** Gives every pipe its new frequency and marks it dirty, so no new voice starts on it until
        it is generated again. Message thread, lock-free. */
    void retunePipes (const Scale& scale, float tuningFrequency);

    /** Has every pipe, in note order, generate its wave if it has none, has another rate or is
        dirty. One worker thread per rank; allocates. */
    void prepareToPlay (float sampleRate);

    /** The playback state for a note: empty outside the rank or while the pipe is dirty.
        Audio thread, lock-free. */
    Pipewave::State trigger (int note) noexcept;

    Addsynth& synth;
    int noteMin;
    int noteMax;
    juce::OwnedArray<Pipewave> pipes;

private:
    float getFrequencyForNote (const Scale& scale, float tuningFrequency, int note) const noexcept;
};

} // namespace calvor

#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

namespace calvor
{

class Rankwave;

/** The ranks named by a "pipe" entry of the organ configuration (a name or an array of names),
    looked up in the process-wide state; unknown names are skipped. Construction thread. */
std::vector<Rankwave*> getRankwavesFromPipeVar (const juce::var& pipe);

/**
    One drawable stop of a division: a named, typed set of ranks grouped in key zones, with the
    gain, chiff amount and tuning every pipe it starts receives, and its drawn flag.

    Everything but `enabled` is written while the divisions are built and only read afterwards;
    `enabled` is read and written by the audio and message threads without a lock.
*/
class Stop
{
public:
    enum Type : int
    {
        Unknown = 0,
        Principal = 1,
        Flute = 2,
        Reed = 3,
        String = 4
    };

    struct Zone
    {
        juce::Range<int> keyRange;
        std::vector<Rankwave*> rankwaves;
    };

    /** The largest gain a configuration can give a stop (either sign), +40 dB: ten times what the
        default organ's loudest setting (10) asks for. Larger gains would only drive the output
        out of any usable range. */
    static constexpr float maxGain = 100.0f;
    /** The largest chiff amount (either sign); from about 50 on the voice's own cap of the chiff
        level holds anyway. The default organ uses 0.17 to 2.1. */
    static constexpr float maxChiff = 50.0f;
    /** The largest tuning offset in cents (either sign). The default organ tunes its stops within
        1.4 cents of the temperament, so that unison stops draw against each other slowly as the
        ranks of a pipe organ do; a quarter of a semitone already makes a céleste. */
    static constexpr float maxDetuneCents = 25.0f;

    Stop() = default;
    Stop (const Stop& other);
    Stop& operator= (const Stop& other);

    /** Construction thread: fills the stop from one stop object of the organ configuration. */
    void initFromVar (const juce::var& value);

    /** Any thread: the type for a text, case-insensitively; anything else is `Unknown`. */
    static Type getTypeFromString (const juce::String& text);

    /** Construction thread: one zone over the union of the ranks' notes; nothing when empty. */
    void addZone (const std::vector<Rankwave*>& ranks);
    /** Construction thread: one zone of one rank over the rank's notes. */
    void addZone (Rankwave* rank);

    /** Any thread: the smallest range holding every zone's keys; (0, 0) without zones. */
    juce::Range<int> getKeyRange() const;

    // Set while the organ is built, then only read, except `enabled`: written by the editor
    // (message thread), a recalled step or MIDI (audio thread), read by both.
    Type type = Unknown;
    juce::String name;
    std::vector<Zone> zones;
    float gain = 1.0f;
    float chiff = 0.0f;
    /** The stop's tuning offset in cents ("detune" in the configuration), and the relative pitch
        offset it gives every pipe the stop starts (2^(cents / 1200) - 1). */
    float detuneCents = 0.0f;
    float detune = 0.0f;
    std::atomic<bool> enabled { false };
};

} // namespace calvor

/*
 * Builds one rank of pipes from a definition and routes notes to them. The constructor clamps the
 * definition's range to MIDI notes 0 to 127, and createPipes makes one Pipewave per note, so pipe
 * i sounds note noteMin + i; retunePipes and trigger both rely on that mapping. Each frequency
 * comes from the scale's table, scaled by the tuning frequency and by fn and fd.
 */
#include "calvor/rankwave.h"

#include "calvor/math.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace calvor
{

Rankwave::Rankwave (Addsynth& s)
    : synth (s),
      noteMin (std::max ((int) s.note_min, lowestNote)),
      noteMax (std::min ((int) s.note_max, highestNote))
{
}

// With t the temperament's ratios: (fn / fd) x pitch of A / t[A] x t[pitch class] x 2^(octave - 5).
float Rankwave::getFrequencyForNote (const Scale& scale, float tuningFrequency, int note) const noexcept
{
    const auto& t = scale.getTable();
    const float k = ((float) synth.fn * tuningFrequency) / ((float) synth.fd * t[9]);
    // Example: note 69 gives index 9 and exponent 0, so the result is fn / fd x tuningFrequency;
    // note 57 gives exponent -1, half that. Notes here are never negative, so % and / stay in
    // range.
    return std::ldexp (k * t[(size_t) (note % 12)], note / 12 - 5);
}

void Rankwave::createPipes (const Scale& scale, float tuningFrequency)
{
    pipes.clear();
    for (int note = noteMin; note <= noteMax; ++note)
    {
        const int noteIndex = math::clampToInt ((std::int64_t) note - synth.note_min);
        pipes.add (new Pipewave (synth, noteIndex, getFrequencyForNote (scale, tuningFrequency, note)));
    }
}

void Rankwave::retunePipes (const Scale& scale, float tuningFrequency)
{
    for (int i = 0; i < pipes.size(); ++i)
    {
        auto* pipe = pipes.getUnchecked (i);
        pipe->frequency.store (getFrequencyForNote (scale, tuningFrequency, noteMin + i), std::memory_order_relaxed);
        pipe->dirty.exchange (true);
    }
}

void Rankwave::prepareToPlay (float sampleRate)
{
    for (auto* pipe : pipes)
        pipe->prepateToPlay (sampleRate);
}

Pipewave::State Rankwave::trigger (int note) noexcept
{
    // The size check also refuses every note before createPipes has filled the rank.
    if (note < noteMin || note > noteMax || note - noteMin >= pipes.size())
        return {};
    return pipes.getUnchecked (note - noteMin)->trigger();
}

} // namespace calvor

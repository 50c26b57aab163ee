#include "calvor/dsp/chiff.h"

#include <juce_core/juce_core.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <limits>

namespace calvor::dsp
{

//==============================================================================
SharedRandom::SharedRandom()
    : SharedRandom (juce::Random().getSeed())
{
}

SharedRandom::SharedRandom (std::int64_t s) noexcept
    : seed ((std::uint64_t) s)
{
}

void SharedRandom::setSeed (std::int64_t s) noexcept
{
    seed.store ((std::uint64_t) s, std::memory_order_relaxed);
}

float SharedRandom::toFloat (std::uint64_t s) noexcept
{
    const auto bits = (std::uint32_t) (s >> 16);
    const float result = (float) bits / ((float) std::numeric_limits<std::uint32_t>::max() + 1.0f);
    return result == 1.0f ? 1.0f - std::numeric_limits<float>::epsilon() : result;
}

float SharedRandom::nextFloat() noexcept
{
    auto current = seed.load (std::memory_order_relaxed);
    std::uint64_t next;
    do
        next = step (current);
    while (! seed.compare_exchange_weak (current, next, std::memory_order_relaxed));

    return toFloat (next);
}

void SharedRandom::fill (float* dest, int count) noexcept
{
    constexpr int run = 64;

    while (count > 0)
    {
        const int n = std::min (count, run);
        auto first = seed.load (std::memory_order_relaxed);

        for (;;)
        {
            auto s = first;
            for (int i = 0; i < n; ++i)
            {
                s = step (s);
                dest[i] = toFloat (s);
            }

            // Publish the whole run at once; if another thread drew meanwhile, redo it from there.
            if (seed.compare_exchange_weak (first, s, std::memory_order_relaxed))
                break;
        }

        dest += n;
        count -= n;
    }
}

//==============================================================================
Chiff::Chiff (std::size_t loopLength)
    : loop (loopLength)
{
    filterSpec.type = BiquadFilter::lowPass;
    filterSpec.sampleRate = sampleRate;
    filterSpec.frequency = 0.0f;
    filterSpec.q = 0.7071f;
    filterSpec.gainDb = 0.0f;
}

SharedRandom& Chiff::getNoiseSource()
{
    static SharedRandom rnd;
    return rnd;
}

void Chiff::setFrequency (float f) noexcept
{
    if (! (f >= minimumFrequency))
        f = minimumFrequency;

    period = sampleRate / f;
    filterSpec.frequency = std::min (4.0f * f, 19845.0f);
}

std::size_t Chiff::loopLengthFor (float f) noexcept
{
    if (! (f >= minimumFrequency))
        f = minimumFrequency;
    // The filters' delay at the pipe's frequency moves the read by a few per cent of a period
    // either way; the read's blend needs one sample more.
    const double length = std::ceil (1.05 * (double) sampleRate / (double) f) + 4.0;
    return (std::size_t) std::min (length, (double) sampleRate);
}

void Chiff::reserveLoop (std::size_t length)
{
    if (loop.getLength() < length)
        loop.resize (length);
}

void Chiff::trigger() noexcept
{
    trigger (getTuning());
}

Chiff::Tuning Chiff::getTuning() const noexcept
{
    Tuning tuning;
    tuning.times = chiffTrigger;
    tuning.period = period;
    tuning.filterSpec = filterSpec;
    tuning.noiseEnvelope.trigger ({ 0.01f, 0.0f, 1.0f, 0.02f }, sampleRate);
    tuning.chiffEnvelope.trigger (chiffTrigger, sampleRate);
    BiquadFilter::updateSpec (tuning.filterSpec);
    tuneLoop (tuning);
    return tuning;
}

namespace
{
bool sameBits (float a, float b) noexcept
{
    std::uint32_t x, y;
    std::memcpy (&x, &a, sizeof x);
    std::memcpy (&y, &b, sizeof y);
    return x == y;
}
} // namespace

bool Chiff::isTuningOf (const Tuning& t) const noexcept
{
    // Bits, not values: a tuning for -0 or a NaN is not taken for one of +0 or another NaN.
    const auto& loopFilter = t.filterSpec;
    return sameBits (t.times.attack, chiffTrigger.attack) && sameBits (t.times.decay, chiffTrigger.decay)
        && sameBits (t.times.sustain, chiffTrigger.sustain) && sameBits (t.times.release, chiffTrigger.release)
        && sameBits (t.period, period) && loopFilter.type == filterSpec.type
        && sameBits (loopFilter.sampleRate, filterSpec.sampleRate)
        && sameBits (loopFilter.frequency, filterSpec.frequency) && sameBits (loopFilter.q, filterSpec.q)
        && sameBits (loopFilter.gainDb, filterSpec.gainDb);
}

void Chiff::trigger (const Tuning& tuning) noexcept
{
    if (! isTuningOf (tuning))
    {
        trigger (getTuning());
        return;
    }

    noiseEnvelope = tuning.noiseEnvelope;
    chiffEnvelope = tuning.chiffEnvelope;
    filterSpec = tuning.filterSpec;
    BiquadFilter::resetState (filterSpec, filterState);
    highPassPole = tuning.highPassPole;
    highPassGain = tuning.highPassGain;
    loopDelay = tuning.loopDelay;
    // A loop shorter than the period limits the read (only for pipes below a hertz or so).
    const double longest = (double) loop.getLength() - 1.0;
    if (period > 0.0f && ! (tuning.unlimitedDelay <= longest))
        loopDelay = readDelay (std::min (tuning.unlimitedDelay, longest), math::twoPi<double> / (double) period);

    // The first reads reach the loop's newest samples up to one past the delay, which read as
    // zeros until this note has written them; all later ones read what this note wrote.
    loopFilled = 0;
    highPassX1 = 0.0f;
    highPassY1 = 0.0f;
}

void Chiff::tuneLoop (Tuning& tuning) noexcept
{
    const double rate = sampleRate;
    const float period = tuning.period;
    const auto& loopFilter = tuning.filterSpec;
    const double f = period > 0.0f ? rate / (double) period : (double) minimumFrequency;

    // The high-pass's phase lead moves the loop's resonance at 0 Hz up to where that lead
    // matches the loop's lag, so its cutoff follows the pipe: at a sixteenth of the pipe's
    // frequency the loop's gain there stays near 0.85 (a broad rise well under the pipe's peak)
    // while the pipe's own resonance loses about 0.2 % per period. A fixed 20 Hz would leave a
    // gain of 0.97 to 0.999 there on the upper octaves: a low tone louder than the chiff's pitch.
    const double cutoff = std::max ((double) minimumHighPass, (double) highPassRatio * f);
    const double pole = std::exp (-math::twoPi<double> * cutoff / rate);
    tuning.highPassPole = (float) pole;
    tuning.highPassGain = (float) (0.5 * (1.0 + pole));

    if (! (period > 0.0f))
    {
        tuning.unlimitedDelay = 0.0;
        tuning.loopDelay = 0.0f;
        return;
    }

    // Phase delay of the low-pass and the high-pass at the pipe's frequency, from the
    // coefficients the loop actually runs with.
    const double w = math::twoPi<double> / (double) period;
    const auto z1 = std::polar (1.0, -w);
    const auto z2 = z1 * z1;
    const auto lowPass = ((double) loopFilter.b0 + (double) loopFilter.b1 * z1 + (double) loopFilter.b2 * z2)
        / (1.0 + (double) loopFilter.a1 * z1 + (double) loopFilter.a2 * z2);
    const auto highPass = (double) tuning.highPassGain * (1.0 - z1) / (1.0 - (double) tuning.highPassPole * z1);
    const double filterDelay = -std::arg (lowPass * highPass) / w;

    // The sample read was written one step before the newest, hence the 1.
    tuning.unlimitedDelay = (double) period - 1.0 - filterDelay;
    tuning.loopDelay = readDelay (tuning.unlimitedDelay, w);
}

float Chiff::readDelay (double delay, double w) noexcept
{
    if (! (delay > 0.0))
        return 0.0f;

    // A linear blend with weight t on the older sample delays a tone by slightly less or more
    // than t; take the weight whose phase delay at the pipe's frequency is the fraction wanted.
    const double whole = std::floor (delay);
    const double fraction = delay - whole;
    double t = fraction;
    if (w < 0.5 * math::pi<double>)
    {
        const double tangent = std::tan (w * fraction);
        t = tangent / (std::sin (w) + tangent * (1.0 - std::cos (w)));
    }
    return (float) (whole + std::clamp (t, 0.0, 1.0));
}

void Chiff::release() noexcept
{
    noiseEnvelope.release();
    chiffEnvelope.release();
}

void Chiff::reset() noexcept
{
    loop.reset();
    BiquadFilter::resetState (filterSpec, filterState);
    highPassX1 = 0.0f;
    highPassY1 = 0.0f;
}

Chiff::ReadRanks Chiff::readRanks() const noexcept
{
    const auto length = (std::int64_t) loop.buffer.size();
    const auto older = (std::int64_t) (int) std::floor (loopDelay) + 1;
    return { older, older + 1 <= length ? older + 1 : 1 };
}

std::int64_t Chiff::oldestRead() const noexcept
{
    const auto ranks = readRanks();
    return std::max (ranks.older, ranks.newer);
}

bool Chiff::sounds (bool& steady, float& level) const noexcept
{
    if (chiffEnvelope.state == Envelope::Off)
        return false;
    steady = noiseEnvelope.state == Envelope::Sustain && chiffEnvelope.state == Envelope::Sustain;
    level = chiffEnvelope.value * gain;
    return ! (steady && level < 0.0001f);
}

void Chiff::process (float* buffer, int count) noexcept
{
    bool steady = false;
    float level = 0.0f;
    if (! sounds (steady, level) || count <= 0)
        return;

    auto& rnd = getNoiseSource();

    constexpr int chunk = 64;
    float noise[chunk];
    for (int start = 0; start < count; start += chunk)
    {
        const int length = std::min (chunk, count - start);
        rnd.fill (noise, length);
        run (buffer + start, noise, length, steady, level);
    }
}

void Chiff::run (float* buffer, const float* noise, int count, bool steady, float level) noexcept
{
    if (steady)
        runLoop<true> (buffer, noise, count, level);
    else
        runLoop<false> (buffer, noise, count, level);
}

template <bool steady>
void Chiff::runLoop (float* buffer, const float* noise, int count, float level) noexcept
{
    // Per sample the same arithmetic, in the same order, as reading the loop with
    // `DelayLine::read`, filtering with `BiquadFilter::tick`, writing with `DelayLine::write` and
    // stepping the envelopes; only the loop's positions, the filters' memories and the envelopes
    // live in locals (copies, which writing the output cannot be taken to change). The read
    // position trails the write position by the delay's whole part, so both move down
    // one place per sample together.
    float* data = loop.buffer.data();
    const auto length = (std::int64_t) loop.buffer.size();
    auto w = (std::int64_t) loop.writeIndex;
    const float whole = std::floor (loopDelay);
    const float t = loopDelay - whole;
    auto r = ((std::int64_t) w + (std::int64_t) (int) whole) % length;
    const auto loopFilter = filterSpec;
    auto state = filterState;
    float x1 = highPassX1, y1 = highPassY1;
    const float n = noiseEnvelope.value;
    auto noiseLevel = noiseEnvelope;
    auto chiffLevel = chiffEnvelope;
    const float g = gain, pole = highPassPole, hpGain = highPassGain;

    // A note's first reads reach past what it has written, and read the zeros a cleared loop
    // would hold.
    const auto ranks = readRanks();
    const auto filled = (std::int64_t) loopFilled;
    const int fresh = (int) std::clamp<std::int64_t> (oldestRead() - filled, 0, count);

    for (int i = 0; i < count; ++i)
    {
        const float injected = (2.0f * noise[i] - 1.0f) * (steady ? n : noiseLevel.next());
        const auto r1 = r + 1 == length ? 0 : r + 1;
        float older = data[r], newer = data[r1];
        if (i < fresh)
        {
            older = filled + i < ranks.older ? 0.0f : older;
            newer = filled + i < ranks.newer ? 0.0f : newer;
        }
        const float x = BiquadFilter::tick (loopFilter, state, older + t * (newer - older));
        const float s = x + injected;
        const float y = hpGain * (s - x1) + pole * y1;
        x1 = s;
        y1 = y;
        w = w == 0 ? length - 1 : w - 1;
        r = r == 0 ? length - 1 : r - 1;
        data[w] = y;
        if (steady)
            buffer[i] += level * s;
        else
            buffer[i] += s * g * chiffLevel.next();
    }

    noiseEnvelope = noiseLevel;
    chiffEnvelope = chiffLevel;
    loop.writeIndex = (std::uint64_t) w;
    loopFilled = (std::uint64_t) std::min (filled + count, length);
    filterState = state;
    highPassX1 = x1;
    highPassY1 = y1;
}

} // namespace calvor::dsp

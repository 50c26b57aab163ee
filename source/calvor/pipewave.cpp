#include "calvor/pipewave.h"

#include "calvor/math.h"
#include "calvor/voice.h"

#include <algorithm>
#include <cstdint>

namespace calvor
{

namespace
{

/** Highest normalised frequency a harmonic may have to be synthesised. */
constexpr float harmonicLimit = 0.45f;

/** Samples repeated after the loop end, per unit of loop step. */
constexpr int continuationLength = 68;

/** A time from a curve: negative and NaN count as 0, longer ones are cut to the bound. */
float clampTime (float seconds, float maxSeconds) noexcept
{
    if (! (seconds > 0.0f))
        return 0.0f;
    return std::min (seconds, maxSeconds);
}

/** x - floor (x + 0.5): the phase folded into [-0.5, 0.5). */
float wrapPhase (float x) noexcept
{
    return x - std::floor (x + 0.5f);
}

/** Adds sin (2 pi harmonic phase[j]) * gain * envelope[j] for j < envelopeLength and
    sin (2 pi harmonic phase[j]) * gain beyond, over `length` samples. */
void addHarmonic (float* wave, const float* phase, int length, float harmonic, float gain, const float* envelope,
    int envelopeLength) noexcept
{
    const int shaped = std::min (envelopeLength, length);
    for (int j = 0; j < shaped; ++j)
        wave[j] += math::sinTurns (harmonic * phase[j]) * gain * envelope[j];
    for (int j = shaped; j < length; ++j)
        wave[j] += math::sinTurns (harmonic * phase[j]) * gain;
}

/** The attack segment: the longest attack time of the note and of its harmonics, rounded to
    samples and then up to whole blocks, so that playback never straddles the loop start. */
int attackSegmentLength (const Addsynth& def, int n, float fs) noexcept
{
    float longest = clampTime (def.n_att[n], Pipewave::maxAttackTime);
    for (const auto& curve : def.h_att.curves)
        longest = std::max (longest, clampTime (curve[n], Pipewave::maxAttackTime));
    constexpr int block = Pipewave::blockSize;
    return (((int) (longest * fs + 0.5f)) + (block - 1)) / block * block;
}

/** Stored samples per output sample in the loop. A strong harmonic high in the spectrum is
    stored oversampled, so that the loop's linear interpolation does not dull it; a pipe without
    one follows its fundamental. */
int loopStepFor (const Addsynth& def, int n, float f) noexcept
{
    float c = f;
    for (int h = HN_func::numHarmonics - 1; h >= 0; --h)
    {
        c = f * (float) (h + 1);
        if (c < harmonicLimit && def.h_lev.curves[(size_t) h][n] >= -40.0f)
            break;
    }
    return c > 0.25f ? 3 : (c > 0.125f ? 2 : 1);
}

struct Loop
{
    int length = 0;
    int periods = 0;
    bool found = false;
};

/** The loop: whole periods from the loop search, multiplied up to at least one block of output.
    A pipe that is not audible, or that the search finds nothing for, gets one block of silence. */
Loop chooseLoop (bool audible, float f, float fs, int loopStep) noexcept
{
    Loop loop;
    if (audible)
        Pipewave::looplen (f * fs, fs * (float) loopStep, (int) (fs / 6.0f), loop.length, loop.periods);

    const int shortest = Pipewave::blockSize * loopStep;
    loop.found = loop.length >= 1;
    if (! loop.found)
    {
        loop.length = shortest;
        loop.periods = 0;
    }
    if (loop.length < shortest)
    {
        const int m = (shortest - 1) / loop.length + 1;
        loop.length *= m;
        loop.periods *= m;
    }
    return loop;
}

/** The loop search's test, in Hz: within 0.1 Hz and 0.03 % of the wanted frequency. */
bool isCloseEnough (float loopFrequency, float wanted) noexcept
{
    const float error = std::abs (loopFrequency - wanted);
    return error < 0.1f && error < 3e-4f * wanted;
}

/** No convergent fits: as many whole periods as the maximum length holds, and for a pipe too low
    for even one, one period but never more than a second of loop. */
void fallbackLoop (float u, float v, int maxLength, int& length, int& periods) noexcept
{
    periods = math::clampToInt ((double) (u * (float) maxLength / v));
    length = math::clampToInt ((double) (v * (float) periods / u + 0.5f));

    if (periods < 1 || length < 1)
    {
        periods = 1;
        length = std::max (1, math::clampToInt ((double) std::min (v / u + 0.5f, v)));
    }
}

/** Scales the samples down so that none passes `peak` in magnitude, when one does; samples
    within it are left exactly as they are. */
void limitPeak (float* samples, int length, float peak) noexcept
{
    float largest = 0.0f;
    for (int i = 0; i < length; ++i)
        largest = std::max (largest, std::abs (samples[i]));
    if (! (largest > peak))
        return;

    // The product may round a hair past the peak; the clamp takes that back.
    const float gain = peak / largest;
    for (int i = 0; i < length; ++i)
        samples[i] = std::clamp (samples[i] * gain, -peak, peak);
}

/** Phases 0 to `length` (inclusive) of a glide from `from` to `to` cycles per sample over
    `glide` samples, then steady. The accumulator is not wrapped, so that the glide's end lands
    exactly where the sum of its steps says; false when it overflowed. */
bool glidePhase (float* phase, int length, int glide, float from, float to) noexcept
{
    float acc = 0.0f;
    for (int k = 0; k <= length; ++k)
    {
        phase[k] = wrapPhase (acc);
        acc += k < glide ? ((float) (glide - k) * from + (float) k * to) / (float) glide : to;
    }
    return std::isfinite (acc);
}

/** Phases 1 to `length` - 1 of a loop holding exactly `periods` periods, from the phase at 0 on.
    Computed from the whole turns, not accumulated, so that the loop closes without a seam. */
void loopPhase (float* phase, int length, int periods) noexcept
{
    const float start = phase[0];
    for (int k = 1; k < length; ++k)
    {
        const auto turns = ((std::int64_t) periods * k) % length;
        phase[k] = wrapPhase (start + (float) turns / (float) length);
    }
}

/** The loop-drift source: a counter stepped atomically, mixed into a uniform number. Seeded at
    load time, so that the first draw on an audio thread runs no initialisation. */
std::atomic<std::uint64_t> instabilityCounter { (std::uint64_t) juce::Random().nextInt64() };

constexpr std::uint64_t golden = 0x9e3779b97f4a7c15ull;
} // namespace

//==============================================================================
Pipewave::Pipewave (Addsynth& s, int index, float f)
    : synth (s),
      noteIndex (index),
      frequency (f)
{
}

juce::Random& Pipewave::getGenerationRandom() noexcept
{
    thread_local juce::Random random;
    return random;
}

float Pipewave::nextInstabilityRandom() noexcept
{
    std::uint64_t z = instabilityCounter.fetch_add (golden, std::memory_order_relaxed) + golden;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    z ^= z >> 31;
    return (float) (z >> 40) * (1.0f / 16777216.0f);
}

void Pipewave::seedInstabilityRandom (std::uint64_t seed) noexcept
{
    instabilityCounter.store (seed, std::memory_order_relaxed);
}

//==============================================================================
void Pipewave::prepateToPlay (float rate)
{
    if (! wave.empty() && rate == sampleRate && ! dirty.load())
        return;

    // No new voice may start on the wave from here on; one that still plays it keeps the pipe
    // for a later pass (see acquire).
    dirty.store (true);
    if (users.load() > 0)
        return;

    sampleRate = rate;
    genwave();
}

bool Pipewave::acquire() noexcept
{
    users.fetch_add (1);
    if (dirty.load())
    {
        users.fetch_sub (1);
        return false;
    }
    return true;
}

void Pipewave::releaseUse() noexcept
{
    users.fetch_sub (1);
}

void Pipewave::looplen (float u, float v, int maxLength, int& length, int& periods) noexcept
{
    if (! (u > 0.0f && std::isfinite (u) && v > 0.0f && std::isfinite (v)) || maxLength < 1)
    {
        length = 0;
        periods = 0;
        return;
    }

    // Convergents in 64 bits: the partial quotients are bounded below, so no product overflows.
    std::int64_t n1 = 1, n2 = 0, d1 = 0, d2 = 1;
    float x = v / u;

    for (int k = 0; k < 8; ++k)
    {
        const double ax = std::floor ((double) x + 0.5);
        if (! (std::abs (ax) <= 2147483647.0))
            break;

        const auto a = (std::int64_t) ax;
        const std::int64_t n = a * n1 + n2;
        const std::int64_t d = a * d1 + d2;
        if (std::abs (n) > (std::int64_t) maxLength || std::abs (d) > 2147483647)
            break;

        const int D = (int) std::abs (n);
        const int b = (int) (n < 0 ? -d : d);

        // The last convergent is taken untested: the expansion goes no further.
        if (D > 0 && (k == 7 || isCloseEnough (v * (float) b / (float) D, u)))
        {
            length = D;
            periods = b;
            return;
        }

        const float r = x - (float) a;
        x = std::abs (r) < 1e-6f ? 1e6f : 1.0f / r;
        n2 = n1;
        n1 = n;
        d2 = d1;
        d1 = d;
    }

    fallbackLoop (u, v, maxLength, length, periods);
}

void Pipewave::attgain (float* envelope, int length, float peak) noexcept
{
    const int H = length;
    float p = peak > 0.0f ? 0.6f + 0.11f * peak : 0.6f;
    float s = 0.0f;
    int i = 0;

    for (int k = 1; k <= 24; ++k)
    {
        const int e = (int) (((std::int64_t) k * H) / 24);
        p += 0.05f * ((1.0f - s) - 1.5f * p);
        const float d = e == i ? 0.0f : peak * (0.05f * p) / (float) (e - i);
        for (int j = i; j < e; ++j)
        {
            const float t = (float) j / (float) H;
            envelope[j] = t + s * (1.0f - t);
            s += d;
        }
        i = e;
    }
}

void Pipewave::genwave()
{
    const float fs = sampleRate;
    const int n = noteIndex;
    const Addsynth& def = synth;
    auto& random = getGenerationRandom();

    attackLength = attackSegmentLength (def, n, fs);

    // The random offset lies between n_ran and 3 n_ran: never nearer the nominal pitch than n_ran.
    const float r0 = random.nextFloat();
    const float f = (frequency.load (std::memory_order_relaxed) + def.n_off[n] + (2.0f * r0 + 1.0f) * def.n_ran[n])
        * (1.0f / fs);
    bool audible = f > 0.0f && std::isfinite (f);

    loopStep = loopStepFor (def, n, f);
    const auto loop = chooseLoop (audible, f, fs, loopStep);
    audible = audible && loop.found;
    loopLength = loop.length;

    const int synthLength = attackLength + loopLength;
    wave.assign ((size_t) (synthLength + continuationLength * loopStep), 0.0f);
    attackStart = 0;
    loopStart = attackStart + attackLength;
    loopEnd = loopStart + loopLength;

    setReleaseAndInstability (fs);

    if (audible)
    {
        std::vector<float> phase (wave.size(), 0.0f);
        const int glide = (int) std::floor (clampTime (def.n_att[n], maxAttackTime) * fs + 0.5f);
        // An attack detune far beyond any musical range overflows the glide: such a pipe stays silent.
        if (glidePhase (phase.data(), attackLength, glide, f * math::exp2ap (def.n_atd[n] / 1200.0f), f))
        {
            loopPhase (phase.data() + attackLength, loopLength, loop.periods);
            synthesiseHarmonics (phase.data(), f, random);
            limitPeak (wave.data(), synthLength, maxPeak);
        }
    }

    // The loop's start repeated after its end, periodically when the loop is shorter, so that
    // reads just past the end find the loop's continuation.
    for (int i = 0; i < continuationLength * loopStep; ++i)
        wave[(size_t) (loopEnd + i)] = wave[(size_t) (loopStart + i)];

    voiceStart = Voice::startFor (*this);
    dirty.exchange (false);
}

void Pipewave::setReleaseAndInstability (float fs) noexcept
{
    const float releaseTime = clampTime (synth.n_dct[noteIndex], maxReleaseTime);
    releaseBlocks = (int) (std::ceil (releaseTime * fs / (float) blockSize) + 1.0f);
    releaseDecay = 1.0f - std::pow (0.1f, 1.0f / (float) releaseBlocks);
    // At most one stored sample per output sample either way, so the read cannot run away.
    releaseDetune = juce::jlimit (-1.0f, 1.0f,
        (math::exp2ap (synth.n_dcd[noteIndex] / 1200.0f) - 1.0f) * (float) loopStep);
    const float ins = synth.n_ins[noteIndex];
    instability = std::isfinite (ins) ? ins : 0.0f;
}

void Pipewave::synthesiseHarmonics (const float* phase, float f, juce::Random& random)
{
    const Addsynth& def = synth;
    const int n = noteIndex;
    const float fs = sampleRate;
    const int synthLength = attackLength + loopLength;
    std::vector<float> envelope;

    const float vol = math::exp2ap (def.n_vol[n] * 0.1661f);
    for (int h = 0; h < HN_func::numHarmonics; ++h)
    {
        if (f * (float) (h + 1) > harmonicLimit)
            break;
        const float level = def.h_lev.curves[(size_t) h][n];
        if (level < -80.0f)
            continue;

        // Unlike the pitch offset, the level spread is symmetric.
        const float r = random.nextFloat();
        const float amp = math::exp2ap (((2.0f * r - 1.0f) * def.h_ran.curves[(size_t) h][n] + level) * 0.1661f);
        const int H = (int) (clampTime (def.h_att.curves[(size_t) h][n], maxAttackTime) * fs + 0.5f);
        if ((int) envelope.size() < H)
            envelope.resize ((size_t) H);
        attgain (envelope.data(), H, def.h_atp.curves[(size_t) h][n]);

        addHarmonic (wave.data(), phase, synthLength, (float) (h + 1), amp * vol, envelope.data(), H);
    }

    // Curves far outside their meaningful ranges can overflow: such a pipe stays silent.
    if (! std::all_of (wave.begin(), wave.begin() + synthLength, [] (float x) { return std::isfinite (x); }))
        std::fill (wave.begin(), wave.end(), 0.0f);
}

//==============================================================================
Pipewave::State Pipewave::trigger() noexcept
{
    State state;
    if (! dirty.load())
    {
        state.pipe = this;
        state.stage = State::Playing;
    }
    return state;
}

void Pipewave::release (State& state) const noexcept
{
    state.stage = State::Releasing;
}

int Pipewave::readAttack (float* output, int p, float& gain, float gainStep) const noexcept
{
    const float* w = wave.data() + p;
    for (int j = 0; j < blockSize; ++j)
    {
        output[j] += gain * w[j];
        gain -= gainStep;
    }
    return p + blockSize;
}

template <bool fading>
int Pipewave::readLoop (float* output, int p, float& fraction, float step, float& gain, float gainStep) const noexcept
{
    // A fraction within [0, 1] stays there, and a step of one sign for the block can carry only
    // the one way: the other test could never pass, so it is left out. Any other fraction takes
    // both.
    if (! (fraction >= 0.0f && fraction <= 1.0f))
        return readLoopRuns<fading, Carries::both> (output, p, fraction, step, gain, gainStep);
    if (step >= 0.0f)
        return readLoopRuns<fading, Carries::forward> (output, p, fraction, step, gain, gainStep);
    return readLoopRuns<fading, Carries::backward> (output, p, fraction, step, gain, gainStep);
}

template <bool fading, Pipewave::Carries carries>
int Pipewave::readLoopRuns (float* output, int position, float& fraction, float step, float& gain, float gainStep) const noexcept
{
    // Gain, fraction and position stay in locals: output could alias the references, which
    // would otherwise be stored and reloaded every sample. A held pipe plays at unity gain,
    // whose product and step change nothing, so it skips them.
    //
    // The block is read in runs that cannot reach the loop's end, so that the wrap is tested
    // once per run instead of once per sample: a sample moves the position on by at most
    // loopStep + 1. A backward carry can wrap at the loop's start and jump towards its end, so
    // where one may happen a run starts only above the loop's start, from where the position
    // never falls (loopStep >= 1 outweighs the carry). Otherwise a run is one sample long.
    const float* w = wave.data();
    auto p = (std::ptrdiff_t) position; // an index as wide as a pointer needs no widening per sample
    float q = fraction;
    float g = gain;
    constexpr bool forwardCarry = carries != Carries::backward;
    constexpr bool backwardCarry = carries != Carries::forward;
    const int advance = loopStep + (forwardCarry ? 1 : 0);

    for (int j = 0; j < blockSize;)
    {
        const bool runs = p < loopEnd && (! backwardCarry || p > loopStart);
        const int end = runs ? j + std::min (blockSize - j, (int) (loopEnd - 1 - p) / advance + 1) : j + 1;
#pragma GCC unroll 2
        for (; j < end; ++j)
        {
            q += step;
            if (forwardCarry && q > 1.0f)
            {
                q -= 1.0f;
                ++p;
            }
            else if (backwardCarry && q < 0.0f)
            {
                q += 1.0f;
                if (--p < loopStart) // a backward carry at the loop start wraps inside the loop
                    p += loopLength;
            }
            const float x = w[p] + q * (w[p + 1] - w[p]);
            if constexpr (fading)
            {
                output[j] += g * x;
                g -= gainStep;
            }
            else
            {
                output[j] += x;
            }
            p += loopStep;
        }
        if (p >= loopEnd)
            p -= loopLength;
    }

    fraction = q;
    gain = g;
    return (int) p;
}

float Pipewave::readStep (float extra, float relative) const noexcept
{
    // Bounded, so that the read position advances by at most one extra sample per sample either way.
    const float step = extra + relative * (float) loopStep;
    return std::isnan (step) ? 0.0f : juce::jlimit (-1.0f, 1.0f, step);
}

void Pipewave::play (State& st, float* output) const noexcept
{
    startBlock (st);

    if (st.releasePosition != State::none)
        playRelease (st, output);

    if (st.position != State::none)
        playSounding (st, output);

    if (st.position == State::none && st.releasePosition == State::none)
        st.stage = State::Over;
}

void Pipewave::startBlock (State& st) const noexcept
{
    if (st.stage == State::Playing && st.position == State::none)
    {
        st.position = attackStart;
        st.fraction = 0.0f;
        st.drift = 0.0f;
    }
    else if (st.stage == State::Releasing && st.releasePosition == State::none)
    {
        // The release takes over the read position; a release asked for before the first block
        // finds none and ends the State silently.
        st.releaseGain = 1.0f;
        st.releaseFraction = st.fraction;
        st.releaseBlocksLeft = releaseBlocks;
        st.releasePosition = st.position;
        st.position = State::none;
    }
}

void Pipewave::playRelease (State& st, float* output) const noexcept
{
    float g = st.releaseGain;
    const int blocksLeft = st.releaseBlocksLeft;
    // The last block fades to zero; every earlier one loses the fraction releaseDecay.
    float dg = g / (float) blockSize;
    if (blocksLeft >= 2)
        dg *= releaseDecay;

    // The rest of the attack keeps its pitch; in the loop the release detune applies with the
    // stop's tuning, not the drift.
    int p = st.releasePosition;
    if (p < loopStart)
        p = readAttack (output, p, g, dg);
    else
        p = readLoop<true> (output, p, st.releaseFraction, readStep (releaseDetune, st.detune), g, dg);

    if (blocksLeft >= 2)
    {
        st.releaseGain = g;
        st.releaseBlocksLeft = blocksLeft - 1;
        st.releasePosition = p;
    }
    else
    {
        st.stage = State::Over;
        st.releasePosition = State::none;
    }
}

void Pipewave::playSounding (State& st, float* output) const noexcept
{
    float unity = 1.0f;
    int p = st.position;
    if (p < loopStart)
    {
        p = readAttack (output, p, unity, 0.0f);
    }
    else
    {
        const float r = nextInstabilityRandom();
        float drift = st.drift + (instability * 0.0005f) * ((r - 0.5f) * (instability * 0.05f) - st.drift);
        // Bounded, so that the read position advances by at most one extra sample per sample.
        drift = std::isnan (drift) ? 0.0f : juce::jlimit (-1.0f, 1.0f, drift);
        st.drift = drift;
        p = readLoop<false> (output, p, st.fraction, readStep (0.0f, drift + st.detune), unity, 0.0f);
    }
    st.position = p;
}

} // namespace calvor

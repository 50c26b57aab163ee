#include "calvor/pipewave.h"

#include "calvor/math.h"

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

        if (D > 0)
        {
            if (k == 7)
            {
                length = D;
                periods = b;
                return;
            }
            const float error = std::abs (v * (float) b / (float) D - u);
            if (error < 0.1f && error < 3e-4f * u)
            {
                length = D;
                periods = b;
                return;
            }
        }

        const float r = x - (float) a;
        x = std::abs (r) < 1e-6f ? 1e6f : 1.0f / r;
        n2 = n1;
        n1 = n;
        d2 = d1;
        d1 = d;
    }

    periods = math::clampToInt ((double) (u * (float) maxLength / v));
    length = math::clampToInt ((double) (v * (float) periods / u + 0.5f));

    // Too low for the maximum length: one period, but never more than a second of loop.
    if (periods < 1 || length < 1)
    {
        periods = 1;
        length = std::max (1, math::clampToInt ((double) std::min (v / u + 0.5f, v)));
    }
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

    // Attack length: the longest attack time, in whole blocks.
    float longest = clampTime (def.n_att[n], maxAttackTime);
    for (const auto& curve : def.h_att.curves)
        longest = std::max (longest, clampTime (curve[n], maxAttackTime));
    attackLength = (((int) (longest * fs + 0.5f)) + (blockSize - 1)) / blockSize * blockSize;

    // Frequency: the random offset lies between n_ran and 3 n_ran.
    const float r0 = random.nextFloat();
    const float f = (frequency.load (std::memory_order_relaxed) + def.n_off[n] + (2.0f * r0 + 1.0f) * def.n_ran[n])
        * (1.0f / fs);
    bool audible = f > 0.0f && std::isfinite (f);
    const float fAttack = f * math::exp2ap (def.n_atd[n] / 1200.0f);

    // Loop step from the highest strong harmonic below the limit.
    float c = f;
    for (int h = HN_func::numHarmonics - 1; h >= 0; --h)
    {
        c = f * (float) (h + 1);
        if (c < harmonicLimit && def.h_lev.curves[(size_t) h][n] >= -40.0f)
            break;
    }
    loopStep = c > 0.25f ? 3 : (c > 0.125f ? 2 : 1);

    // Loop length: a whole number of periods, at least 64 output samples long.
    int D = 0, b = 0;
    if (audible)
        looplen (f * fs, fs * (float) loopStep, (int) (fs / 6.0f), D, b);
    if (D < 1)
    {
        audible = false;
        D = blockSize * loopStep;
        b = 0;
    }
    if (D < blockSize * loopStep)
    {
        const int m = (blockSize * loopStep - 1) / D + 1;
        D *= m;
        b *= m;
    }
    loopLength = D;

    // Storage.
    const int synthLength = attackLength + loopLength;
    const int total = synthLength + continuationLength * loopStep;
    wave.assign ((size_t) total, 0.0f);
    attackStart = 0;
    loopStart = attackStart + attackLength;
    loopEnd = loopStart + loopLength;
    std::vector<float> phase ((size_t) total, 0.0f);
    std::vector<float> envelope;

    // Release and instability.
    const float releaseTime = clampTime (def.n_dct[n], maxReleaseTime);
    releaseBlocks = (int) (std::ceil (releaseTime * fs / (float) blockSize) + 1.0f);
    releaseDecay = 1.0f - std::pow (0.1f, 1.0f / (float) releaseBlocks);
    // At most one stored sample per output sample either way, so the read cannot run away.
    releaseDetune = juce::jlimit (-1.0f, 1.0f, (math::exp2ap (def.n_dcd[n] / 1200.0f) - 1.0f) * (float) loopStep);
    instability = std::isfinite (def.n_ins[n]) ? def.n_ins[n] : 0.0f;

    if (audible)
    {
        // Attack phase: a glide from the attack frequency to f over F samples.
        const int F = (int) std::floor (clampTime (def.n_att[n], maxAttackTime) * fs + 0.5f);
        float acc = 0.0f;
        for (int k = 0; k <= attackLength; ++k)
        {
            phase[(size_t) k] = wrapPhase (acc);
            acc += k < F ? ((float) (F - k) * fAttack + (float) k * f) / (float) F : f;
        }
        // An attack detune far beyond any musical range overflows the glide.
        audible = std::isfinite (acc);
    }

    if (audible)
    {
        // Loop phase: exactly b periods over the loop, from where the attack ended.
        const float loopPhase = phase[(size_t) attackLength];
        for (int k = 1; k < loopLength; ++k)
        {
            const auto turns = ((std::int64_t) b * k) % loopLength;
            phase[(size_t) (attackLength + k)] = wrapPhase (loopPhase + (float) turns / (float) loopLength);
        }

        const float vol = math::exp2ap (def.n_vol[n] * 0.1661f);
        for (int h = 0; h < HN_func::numHarmonics; ++h)
        {
            if (f * (float) (h + 1) > harmonicLimit)
                break;
            const float level = def.h_lev.curves[(size_t) h][n];
            if (level < -80.0f)
                continue;

            const float r = random.nextFloat();
            const float amp = math::exp2ap (((2.0f * r - 1.0f) * def.h_ran.curves[(size_t) h][n] + level) * 0.1661f);
            const int H = (int) (clampTime (def.h_att.curves[(size_t) h][n], maxAttackTime) * fs + 0.5f);
            if ((int) envelope.size() < H)
                envelope.resize ((size_t) H);
            attgain (envelope.data(), H, def.h_atp.curves[(size_t) h][n]);

            addHarmonic (wave.data(), phase.data(), synthLength, (float) (h + 1), amp * vol, envelope.data(), H);
        }

        // Curves far outside their meaningful ranges can overflow: such a pipe stays silent.
        for (int j = 0; j < synthLength; ++j)
            if (! std::isfinite (wave[(size_t) j]))
            {
                std::fill (wave.begin(), wave.end(), 0.0f);
                break;
            }
    }

    // The loop's start repeated after its end, periodically when the loop is shorter.
    for (int i = 0; i < continuationLength * loopStep; ++i)
        wave[(size_t) (loopEnd + i)] = wave[(size_t) (loopStart + i)];

    dirty.exchange (false);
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

int Pipewave::readLoop (float* output, int p, float& fraction, float step, float& gain, float gainStep) const noexcept
{
    const float* w = wave.data();
    float q = fraction;

    for (int j = 0; j < blockSize; ++j)
    {
        q += step;
        if (q > 1.0f)
        {
            q -= 1.0f;
            ++p;
        }
        else if (q < 0.0f)
        {
            q += 1.0f;
            if (--p < loopStart) // a backward carry at the loop start wraps inside the loop
                p += loopLength;
        }
        output[j] += gain * (w[p] + q * (w[p + 1] - w[p]));
        p += loopStep;
        if (p >= loopEnd)
            p -= loopLength;
        gain -= gainStep;
    }

    fraction = q;
    return p;
}

void Pipewave::play (State& st, float* output) const noexcept
{
    if (st.stage == State::Playing && st.position == State::none)
    {
        st.position = attackStart;
        st.fraction = 0.0f;
        st.drift = 0.0f;
    }
    else if (st.stage == State::Releasing && st.releasePosition == State::none)
    {
        st.releaseGain = 1.0f;
        st.releaseFraction = st.fraction;
        st.releaseBlocksLeft = releaseBlocks;
        st.releasePosition = st.position;
        st.position = State::none;
    }

    if (st.releasePosition != State::none)
    {
        float g = st.releaseGain;
        const int blocksLeft = st.releaseBlocksLeft;
        float dg = g / (float) blockSize;
        if (blocksLeft >= 2)
            dg *= releaseDecay;

        int p = st.releasePosition;
        if (p < loopStart)
        {
            const float* w = wave.data() + p;
            for (int j = 0; j < blockSize; ++j)
            {
                output[j] += g * w[j];
                g -= dg;
            }
            p += blockSize;
        }
        else
        {
            p = readLoop (output, p, st.releaseFraction, releaseDetune, g, dg);
        }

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

    if (st.position != State::none)
    {
        int p = st.position;
        if (p < loopStart)
        {
            const float* w = wave.data() + p;
            for (int j = 0; j < blockSize; ++j)
                output[j] += w[j];
            p += blockSize;
        }
        else
        {
            const float r = nextInstabilityRandom();
            float drift = st.drift + (instability * 0.0005f) * ((r - 0.5f) * (instability * 0.05f) - st.drift);
            // Bounded, so that the read position advances by at most one extra sample per sample.
            drift = std::isnan (drift) ? 0.0f : juce::jlimit (-1.0f, 1.0f, drift);
            st.drift = drift;
            const float step = juce::jlimit (-1.0f, 1.0f, drift * (float) loopStep);
            float unity = 1.0f;
            p = readLoop (output, p, st.fraction, step, unity, 0.0f);
        }
        st.position = p;
    }

    if (st.position == State::none && st.releasePosition == State::none)
        st.stage = State::Over;
}

} // namespace calvor

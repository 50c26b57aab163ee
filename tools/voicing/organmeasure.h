#pragma once

// The organ's level measured through the engine, as a player hears it: the default organ at the
// host parameters' defaults (volume 0.5, reverb 0.25, every division's gain 0.5), rendered at
// 48 kHz. Shared by the voicing report and the tests.
//   - the full organ: every stop drawn and every coupler engaged, a six-note chord and a pedal key
//     held, then released; the peak of either channel in dBFS;
//   - one stop alone at one key: its loudness over the held note (K-weighted, ITU-R BS.1770-4,
//     both channels, without gating: a held note is steady).

#include "loudness.h"

#include "calvor/engine.h"
#include "calvor/pipewave.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

namespace calvor::voicing
{

constexpr float measureRate = 48000.0f;
constexpr int measureBlock = 480;
/** The host parameters' defaults. */
constexpr float defaultVolume = 0.5f;
constexpr float defaultReverb = 0.25f;

/** An engine on the configured organ, prepared at 48 kHz, nothing drawn. Any thread that may
    create an engine. */
inline std::unique_ptr<Engine> makeMeasuringEngine()
{
    auto engine = std::make_unique<Engine>();
    engine->prepareToPlay (measureRate, measureBlock);
    return engine;
}

/** Renders `seconds` at 48 kHz, calling `sample (left, right)` for every sample pair. */
template <typename Sink>
inline void render (Engine& engine, double seconds, Sink sample)
{
    const int blocks = (int) std::ceil (seconds * measureRate / measureBlock);
#if CALVOR_MULTIBUS
    juce::AudioBuffer<float> buffer (8, measureBlock);
    for (int b = 0; b < blocks; ++b)
    {
        buffer.clear();
        engine.setVolume (defaultVolume);
        engine.process (buffer, true);
        // The eight chest channels, odd ones left and even ones right, as a stereo mix would pan them.
        for (int i = 0; i < measureBlock; ++i)
        {
            float left = 0.0f, right = 0.0f;
            for (int c = 0; c < 8; ++c)
                (c % 2 == 0 ? left : right) += buffer.getSample (c, i);
            sample (left, right);
        }
    }
#else
    std::vector<float> left ((size_t) measureBlock), right ((size_t) measureBlock);
    for (int b = 0; b < blocks; ++b)
    {
        std::fill (left.begin(), left.end(), 0.0f);
        std::fill (right.begin(), right.end(), 0.0f);
        engine.setReverbWet (defaultReverb);
        engine.setVolume (defaultVolume);
        engine.process (left.data(), right.data(), measureBlock, true);
        for (int i = 0; i < measureBlock; ++i)
            sample (left[(size_t) i], right[(size_t) i]);
    }
#endif
}

/** The K-weighting of ITU-R BS.1770-4 at 48 kHz, one channel. */
class KWeighting
{
public:
    double process (double x)
    {
        const double y = stage (x, b1, a1, s1);
        return stage (y, b2, a2, s2);
    }

private:
    static double stage (double x, const double* b, const double* a, double* s)
    {
        const double y = b[0] * x + s[0];
        s[0] = b[1] * x - a[1] * y + s[1];
        s[1] = b[2] * x - a[2] * y;
        return y;
    }
    static constexpr double b1[3] { 1.53512485958697, -2.69169618940638, 1.19839281085285 };
    static constexpr double a1[3] { 1.0, -1.69065929318241, 0.73248077421585 };
    static constexpr double b2[3] { 1.0, -2.0, 1.0 };
    static constexpr double a2[3] { 1.0, -1.99004745483398, 0.99007225036621 };
    double s1[2] {}, s2[2] {};
};

/** Draws every stop and engages every coupler of every division. */
inline void drawEverything (Engine& engine)
{
    for (int d = 0; d < engine.getNumDivisions(); ++d)
    {
        auto* division = engine.getDivision (d);
        for (int s = 0; s < division->getStopsCount(); ++s)
            division->enableStop (s, true);
        for (int l = 0; l < division->getLinksCount(); ++l)
            division->enableLink (l, true);
    }
}

/** Peak in dBFS of the full organ: every stop and coupler, the keys held for `held` seconds and
    then released for `releasing` seconds. The default organ's divisions listen on every channel,
    so each of them takes every key. */
inline double fullOrganPeak (std::initializer_list<int> keys = { 36, 48, 55, 60, 64, 67, 72 }, double held = 2.5,
    double releasing = 1.0, std::uint64_t seed = 0x0f011)
{
    Pipewave::seedInstabilityRandom (seed);
    auto engine = makeMeasuringEngine();
    drawEverything (*engine);
    for (const int key : keys)
        engine->noteOn (key, 1);

    float peak = 0.0f;
    auto track = [&peak] (float l, float r) { peak = std::max (peak, std::max (std::abs (l), std::abs (r))); };
    render (*engine, held, track);
    for (const int key : keys)
        engine->noteOff (key, 1);
    render (*engine, releasing, track);
    return peak > 0.0f ? 20.0 * std::log10 ((double) peak) : -300.0;
}

/** Loudness in LUFS of one stop of a division alone (named with a space for the line break, as
    "Open Diapason 8"), one key held: measured from `from` to `to`
    seconds after the key went down (the attack left out, the reverb built up). */
inline double stopLoudness (const juce::String& divisionName, const juce::String& stopName, int key,
    double from = 1.0, double to = 3.0)
{
    auto engine = makeMeasuringEngine();
    auto* division = engine->getDivisionByName (divisionName);
    if (division == nullptr)
        return -300.0;
    bool found = false;
    for (int s = 0; s < division->getStopsCount(); ++s)
        if (division->getStopByIndex (s)->name.replace ("\n", " ") == stopName)
        {
            division->enableStop (s, true);
            found = true;
        }
    if (! found)
        return -300.0;
    engine->noteOn (key, 1);

    KWeighting kLeft, kRight;
    double sum = 0.0;
    long long n = 0, counted = 0;
    const long long first = (long long) (from * measureRate), last = (long long) (to * measureRate);
    render (*engine, to, [&] (float l, float r) {
        const double wl = kLeft.process (l), wr = kRight.process (r);
        if (n >= first && n < last)
        {
            sum += wl * wl + wr * wr;
            ++counted;
        }
        ++n;
    });
    return counted > 0 ? loudnessOf (sum / (double) counted) : -300.0;
}

/** The chiff of a stop alone on a held key against its tone, dB: the stop rendered with its chiff
    and again without (the same pipes and drift, so that the difference is the chiff alone). The
    result is what the chiff sustains, from `from` to `to` seconds after the key went down, when
    its speech has died down to what it holds; `attack`, when given, receives the chiff's speech
    over the first 0.1 s against the tone held. */
inline double sustainedChiff (const juce::String& divisionName, const juce::String& stopName, int key,
    double* attack = nullptr, double from = 1.0, double to = 2.0)
{
    constexpr double speech = 0.1;
    std::vector<float> withChiff, tone;
    for (const bool chiff : { true, false })
    {
        auto engine = makeMeasuringEngine();
        auto* division = engine->getDivisionByName (divisionName);
        if (division == nullptr)
            return 300.0;
        for (int s = 0; s < division->getStopsCount(); ++s)
            if (auto* stop = division->getStopByIndex (s); stop->name.replace ("\n", " ") == stopName)
            {
                if (! chiff)
                    stop->chiff = 0.0f;
                division->enableStop (s, true);
            }
        Pipewave::seedInstabilityRandom (0xc41ff);
        dsp::Chiff::getNoiseSource().setSeed (0x5eed);
        engine->noteOn (key, 1);
        auto& out = chiff ? withChiff : tone;
        render (*engine, to, [&out] (float l, float r) {
            out.push_back (l);
            out.push_back (r);
        });
    }
    auto power = [&] (bool difference, double start, double end) {
        double sum = 0.0;
        const auto first = (size_t) (2.0 * start * measureRate), last = std::min ((size_t) (2.0 * end * measureRate), tone.size());
        for (size_t i = first; i < last && i < withChiff.size(); ++i)
        {
            const double x = difference ? (double) withChiff[i] - tone[i] : (double) tone[i];
            sum += x * x;
        }
        return last > first ? sum / (double) (last - first) : 0.0;
    };
    const double held = power (false, from, to);
    if (held <= 0.0)
        return 300.0;
    if (attack != nullptr)
        *attack = powerToDb (power (true, 0.0, speech) / held);
    return powerToDb (power (true, from, to) / held);
}

} // namespace calvor::voicing

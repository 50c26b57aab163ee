#pragma once

// Synthesis of the embedded impulse responses from room parameters.
//
// Each room is modelled by
//   - an equivalent rectangular room (length x width x height) holding the source (the organ) and a
//     pair of spaced omnidirectional microphones; its image sources up to the third order give the
//     onset (the direct sound) and the early reflections up to the mixing time;
//   - a diffuse tail of Gaussian noise in eight octave bands (63 Hz to 8 kHz), each decaying
//     exponentially with the band's reverberation time, faded in from the direct sound to the mixing
//     time; the two channels are decorrelated with the coherence of a diffuse field between two
//     omnidirectional microphones, sin(kd)/(kd) (Cook et al., J. Acoust. Soc. Am. 27, 1955);
//   - reverberation times per band from the surfaces (the room's parameter) combined with air
//     absorption at 20 degrees C and 50 % relative humidity after ISO 9613-1 (Sabine:
//     1/T = 1/T_surfaces + 4m / 0.161, m the energy attenuation per metre).
//
// The level of the tail follows Sabine's diffuse field: its integrated energy relative to the direct
// sound at 1 m is 16 pi / A with A = 0.161 V / T, so the initial envelope a0 satisfies
// a0^2 = 16 pi * 13.8155 / (0.161 V fs), the same in every band. Each file is then scaled so that the
// engine's gain times the file carries the same energy in every room.
//
// Everything is computed in double precision from a seeded generator and without library randomness,
// so the files are reproduced exactly on the same platform and to within one step of 16 bits
// elsewhere. Plain C++17, no framework: the tool and the tests that regenerate the files share this
// header.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace calvor::irsynth
{

constexpr int sampleRate = 44100;
constexpr int numBands = 8;
constexpr double speedOfSound = 343.2; // m/s at 20 degrees C
constexpr double pi = 3.14159265358979323846;

/** Octave-band centre frequencies, 62.5 Hz to 8 kHz (nominally 63 Hz to 8 kHz). */
inline double bandCentre (int band) { return 1000.0 * std::pow (2.0, band - 4); }

struct Point
{
    double x, y, z;
};

struct Room
{
    const char* fileName; // file in resources/
    const char* name; // the engine's display name
    double gain; // the engine's gain for this response
    double seconds; // length of the file
    double length, width, height; // equivalent rectangular room, m
    Point source, receiver; // organ and the centre of the microphone pair, m
    double micSpacing; // distance between the two microphones across the room, m
    std::array<double, numBands> surfaceRT; // reverberation time from the surfaces alone, s
    std::uint64_t seed;
};

// The ten rooms in the engine's order. Volumes V and mid-band (500 Hz) reverberation times of the
// surfaces, with the figures they rest on. "Music target" is the DIN 18041:2016 formula for rooms for
// music, T = 0.45 lg(V / m^3) + 0.07 s; rooms of stone or bare concrete lie well above it.
//
// York Guildhall Council Chamber: Victorian panelled chamber, 20 x 11 x 9 m, V = 1980 m^3. Music
//   target 1.55 s, speech target (0.37 lg V - 0.14) 1.08 s; a panelled debating chamber sits
//   between them: 1.2 s.
// St Laurentius, Molenbeek: parish church, 26 x 11 x 12 m, V = 3432 m^3. Music target 1.66 s; with
//   pews and a wooden ceiling 1.45 s.
// St Andrew's Church: parish church, 30 x 14 x 13 m, V = 5460 m^3. Music target 1.75 s; stone
//   walls, 1.7 s.
// St George's Episcopal Church, far position: 40 x 18 x 15 m, V = 10800 m^3. Music target 1.88 s;
//   2.25 s; the receiver 30 m from the organ, far beyond the critical distance of about 4 m, so the
//   direct sound is weak.
// Lady Chapel, St Albans Cathedral: stone chapel at the east end of a cathedral whose nave is about
//   84 m long; 18 x 8 x 12 m, V = 1728 m^3. Music target 1.53 s; stone and glass, 2.2 s.
// 1st Baptist Church, Nashville, balcony: auditorium church with a gallery, 36 x 28 x 14 m,
//   V = 14112 m^3. Music target 1.94 s; upholstered seating, 2.0 s; the receiver in the gallery,
//   7 m up.
// Elveden Hall, Suffolk: the domed marble hall, 24 x 15 x 18 m, V = 6480 m^3. Marble and plaster
//   (absorption coefficients about 0.01 to 0.02), 3.8 s.
// R1 Nuclear Reactor Hall: bare concrete hall 25 m below ground, 25 x 12 x 12 m, V = 3600 m^3.
//   Painted concrete (absorption coefficients about 0.01 to 0.03) with some plant, 3.9 s.
// Sports Centre, University of York: sports hall, 40 x 25 x 10 m, V = 10000 m^3. Block walls, a
//   timber floor and a light roof that absorbs the bass: 3.2 s, falling to 2.6 s at 63 Hz.
// York Minster: about 158 m long with a nave vault of about 30 m; equivalent 150 x 32 x 28 m,
//   V = 134400 m^3. Stone cathedral, 6.2 s from the surfaces, 5.7 s with the air, within the 5 to
//   9 s measured mid-band in large Gothic cathedrals.
//
// Every file is long enough for every band to decay by 60 dB before it ends.
inline const std::array<Room, 10>& rooms()
{
    static const std::array<Room, 10> table { {
        { "york_council_chamber.wav", "York Guildhall Council Chamber", 0.25, 2.5,
            20.0, 11.0, 9.0, { 4.0, 5.5, 2.5 }, { 14.0, 5.0, 1.6 }, 0.4,
            { 1.35, 1.30, 1.25, 1.20, 1.15, 1.10, 1.00, 0.90 }, 1 },
        { "st_laurentius_molenbeek.wav", "St Laurentius, Molenbeek", 0.8, 1.9,
            26.0, 11.0, 12.0, { 2.0, 5.5, 7.0 }, { 16.0, 5.5, 1.6 }, 0.6,
            { 1.55, 1.55, 1.50, 1.45, 1.40, 1.30, 1.15, 1.00 }, 2 },
        { "st_andrews_church.wav", "St Andrew's Church", 1.0, 2.2,
            30.0, 14.0, 13.0, { 3.0, 7.0, 6.0 }, { 17.0, 6.0, 1.6 }, 0.6,
            { 1.85, 1.85, 1.80, 1.70, 1.60, 1.50, 1.35, 1.20 }, 3 },
        { "st_georges_far.wav", "St George's Episcopal Church", 1.0, 3.0,
            40.0, 18.0, 15.0, { 3.0, 9.0, 7.0 }, { 33.0, 8.0, 1.6 }, 1.0,
            { 2.30, 2.40, 2.35, 2.25, 2.15, 2.00, 1.80, 1.60 }, 4 },
        { "lady_chapel_stalbans.wav", "Lady Chapel, St Albans Cathedral", 1.0, 3.0,
            18.0, 8.0, 12.0, { 2.0, 4.0, 3.0 }, { 12.0, 4.5, 1.6 }, 0.5,
            { 2.10, 2.20, 2.25, 2.20, 2.10, 1.95, 1.75, 1.50 }, 5 },
        { "1st_baptist_nashville_balcony.wav", "1st Baptist Church, Nashville", 1.0, 3.0,
            36.0, 28.0, 14.0, { 3.0, 14.0, 6.0 }, { 30.0, 14.0, 7.0 }, 1.0,
            { 2.20, 2.20, 2.10, 2.00, 1.90, 1.75, 1.55, 1.35 }, 6 },
        { "elveden_hall_suffolk_england.wav", "Elveden Hall, Suffolk", 0.1, 6.0,
            24.0, 15.0, 18.0, { 4.0, 7.5, 2.0 }, { 16.0, 8.0, 1.6 }, 0.8,
            { 3.40, 3.60, 3.80, 3.80, 3.70, 3.50, 3.10, 2.60 }, 7 },
        { "r1_nuclear_reactor_hall.wav", "R1 Nuclear Reactor Hall", 0.4, 5.0,
            25.0, 12.0, 12.0, { 4.0, 6.0, 2.0 }, { 18.0, 5.0, 1.6 }, 1.0,
            { 4.20, 4.20, 4.10, 3.90, 3.70, 3.40, 3.00, 2.60 }, 8 },
        { "york_uni_sportscentre.wav", "Sports Centre, University of York", 0.4, 5.0,
            40.0, 25.0, 10.0, { 5.0, 12.5, 2.0 }, { 25.0, 11.0, 1.6 }, 1.0,
            { 2.60, 3.20, 3.30, 3.20, 3.00, 2.70, 2.30, 1.90 }, 9 },
        { "york_minster.wav", "York Minster", 0.3, 7.0,
            150.0, 32.0, 28.0, { 60.0, 16.0, 12.0 }, { 100.0, 14.0, 1.6 }, 2.0,
            { 6.00, 6.40, 6.50, 6.20, 5.90, 5.40, 4.80, 4.00 }, 10 },
    } };
    return table;
}

/** Energy of gain x file, per channel, that every file is scaled to (sum of squared samples, full
    scale 1). */
constexpr double referenceEnergy = 0.1;

/** Energy attenuation of air per metre (m in Sabine's 4mV) at frequency f, 20 degrees C and
    50 % relative humidity, from the pure-tone formula of ISO 9613-1. */
inline double airAttenuation (double f)
{
    const double t = 293.15, t0 = 293.15, t01 = 273.16, humidity = 50.0, pressure = 1.0; // re 101.325 kPa
    const double csat = -6.8346 * std::pow (t01 / t, 1.261) + 4.6151;
    const double h = humidity * std::pow (10.0, csat) / pressure; // molar water vapour, percent
    const double frO = pressure * (24.0 + 4.04e4 * h * (0.02 + h) / (0.391 + h));
    const double frN = pressure * std::pow (t / t0, -0.5)
        * (9.0 + 280.0 * h * std::exp (-4.170 * (std::pow (t / t0, -1.0 / 3.0) - 1.0)));
    const double dbPerMetre = 8.686 * f * f
        * (1.84e-11 / pressure * std::sqrt (t / t0)
            + std::pow (t / t0, -2.5)
                * (0.01275 * std::exp (-2239.1 / t) / (frO + f * f / frO)
                    + 0.1068 * std::exp (-3352.0 / t) / (frN + f * f / frN)));
    return dbPerMetre / (10.0 / std::log (10.0));
}

/** The reverberation time the tail of `room` decays with in `band`: surfaces and air. */
inline double reverberationTime (const Room& room, int band)
{
    return 1.0 / (1.0 / room.surfaceRT[(size_t) band] + 4.0 * airAttenuation (bandCentre (band)) / 0.161);
}

inline double volume (const Room& room) { return room.length * room.width * room.height; }

/** Mixing time: sqrt(V) ms, kept between 20 and 150 ms; early reflections are modelled up to it and
    the diffuse tail has faded in by then. */
inline double mixingTime (const Room& room)
{
    return std::clamp (std::sqrt (volume (room)) * 0.001, 0.020, 0.150);
}

//==============================================================================
/** In-place radix-2 complex FFT of a power-of-two size; `inverse` computes the unscaled inverse. */
class Fft
{
public:
    explicit Fft (size_t size)
        : n (size),
          twiddles (size / 2)
    {
        for (size_t k = 0; k < n / 2; ++k)
            twiddles[k] = { std::cos (2.0 * pi * (double) k / (double) n), -std::sin (2.0 * pi * (double) k / (double) n) };
    }

    size_t size() const { return n; }

    void perform (std::vector<std::complex<double>>& x, bool inverse) const
    {
        for (size_t i = 1, j = 0; i < n; ++i)
        {
            size_t bit = n >> 1;
            for (; (j & bit) != 0; bit >>= 1)
                j ^= bit;
            j |= bit;
            if (i < j)
                std::swap (x[i], x[j]);
        }

        // Written out rather than with std::complex's operator*, which checks for infinities.
        auto* data = reinterpret_cast<double*> (x.data());
        const double sign = inverse ? -1.0 : 1.0;
        for (size_t len = 2; len <= n; len <<= 1)
        {
            const size_t half = len / 2, step = n / len;
            for (size_t start = 0; start < n; start += len)
            {
                for (size_t k = 0; k < half; ++k)
                {
                    const double wr = twiddles[k * step].real(), wi = sign * twiddles[k * step].imag();
                    double* a = data + 2 * (start + k);
                    double* b = data + 2 * (start + k + half);
                    const double br = b[0] * wr - b[1] * wi;
                    const double bi = b[0] * wi + b[1] * wr;
                    b[0] = a[0] - br;
                    b[1] = a[1] - bi;
                    a[0] += br;
                    a[1] += bi;
                }
            }
        }
    }

private:
    size_t n;
    std::vector<std::complex<double>> twiddles;
};

inline size_t nextPowerOfTwo (size_t n)
{
    size_t p = 1;
    while (p < n)
        p <<= 1;
    return p;
}

//==============================================================================
/** Seeded generator (xoshiro256**, state filled by splitmix64); Gaussian numbers as the sum of twelve
    uniform ones, so no library function takes part. */
class Noise
{
public:
    explicit Noise (std::uint64_t seed)
    {
        for (auto& s : state)
        {
            seed += 0x9e3779b97f4a7c15ULL;
            std::uint64_t z = seed;
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            s = z ^ (z >> 31);
        }
    }

    std::uint64_t next()
    {
        const std::uint64_t result = rotl (state[1] * 5, 7) * 9;
        const std::uint64_t t = state[1] << 17;
        state[2] ^= state[0];
        state[3] ^= state[1];
        state[1] ^= state[2];
        state[0] ^= state[3];
        state[2] ^= t;
        state[3] = rotl (state[3], 45);
        return result;
    }

    double uniform() { return (double) (next() >> 11) * (1.0 / 9007199254740992.0); }

    double gaussian()
    {
        double sum = 0.0;
        for (int i = 0; i < 12; ++i)
            sum += uniform();
        return sum - 6.0;
    }

private:
    static std::uint64_t rotl (std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
    std::array<std::uint64_t, 4> state;
};

//==============================================================================
/** Weight of octave band `band` at frequency f (Hz). The weights of all bands add up to 1 above
    40 Hz; neighbouring bands cross over within 1/6 octave of their common edge (raised cosine in
    log frequency), so the third octave around each centre belongs to its band alone. Below 40 Hz
    everything fades out to nothing at 10 Hz, so no response carries a DC offset. */
inline double bandWeight (int band, double f)
{
    constexpr double halfTransition = 1.0 / 6.0; // octaves
    auto upperShare = [] (double octavesAboveEdge) {
        const double t = std::clamp ((octavesAboveEdge + halfTransition) / (2.0 * halfTransition), 0.0, 1.0);
        return 0.5 - 0.5 * std::cos (pi * t);
    };

    if (f <= 10.0)
        return 0.0;

    const double octave = std::log2 (f / bandCentre (band));
    double w = 1.0;
    if (band > 0)
        w *= upperShare (octave + 0.5);
    if (band < numBands - 1)
        w *= 1.0 - upperShare (octave - 0.5);

    if (f < 40.0)
        w *= 0.5 - 0.5 * std::cos (pi * (f - 10.0) / 30.0);
    return w;
}

//==============================================================================
struct Response
{
    std::vector<std::int16_t> left, right;
    double peak = 0.0; // largest magnitude before rounding, full scale 1
};

struct Reflection
{
    double time; // s, from the source's emission
    int order; // number of wall reflections
    double distance;
};

/** The image sources of a rectangular room up to third order, for one receiver position. */
inline std::vector<Reflection> imageSources (const Room& room, Point receiver)
{
    constexpr int maxOrder = 3;
    std::vector<Reflection> result;
    const double dims[3] { room.length, room.width, room.height };
    const double src[3] { room.source.x, room.source.y, room.source.z };
    const double rcv[3] { receiver.x, receiver.y, receiver.z };

    for (int nx = -2; nx <= 2; ++nx)
        for (int px = 0; px < 2; ++px)
            for (int ny = -2; ny <= 2; ++ny)
                for (int py = 0; py < 2; ++py)
                    for (int nz = -2; nz <= 2; ++nz)
                        for (int pz = 0; pz < 2; ++pz)
                        {
                            const int n[3] { nx, ny, nz }, p[3] { px, py, pz };
                            int order = 0;
                            double squared = 0.0;
                            for (int a = 0; a < 3; ++a)
                            {
                                order += std::abs (n[a]) + std::abs (n[a] - p[a]);
                                const double image = (1 - 2 * p[a]) * src[a] + 2.0 * n[a] * dims[a];
                                squared += (image - rcv[a]) * (image - rcv[a]);
                            }
                            if (order > maxOrder)
                                continue;
                            const double distance = std::sqrt (squared);
                            result.push_back ({ distance / speedOfSound, order, distance });
                        }

    std::sort (result.begin(), result.end(), [] (const Reflection& a, const Reflection& b) { return a.time < b.time || (a.time == b.time && a.order < b.order); });
    return result;
}

/** Synthesises the response of `room`, 16-bit stereo at 44100 Hz, level set for the engine's gain.
    When the level does not fit into 16 bits the samples are empty and `peak` tells by how much. */
inline Response synthesise (const Room& room)
{
    const double fs = sampleRate;
    const size_t length = (size_t) std::lround (room.seconds * fs);
    const size_t size = nextPowerOfTwo (length + (size_t) (0.25 * fs));
    const Fft fft (size);
    const double v = volume (room);
    const double surface = 2.0 * (room.length * room.width + room.length * room.height + room.width * room.height);

    // Microphones across the room (along its width), centred on the receiver.
    const Point mics[2] { { room.receiver.x, room.receiver.y - 0.5 * room.micSpacing, room.receiver.z },
        { room.receiver.x, room.receiver.y + 0.5 * room.micSpacing, room.receiver.z } };
    std::vector<Reflection> paths[2] { imageSources (room, mics[0]), imageSources (room, mics[1]) };

    // Time zero lies 1 ms before the earlier direct sound.
    const double direct = std::min (paths[0].front().time, paths[1].front().time);
    const double origin = direct - 0.001;
    const double mixing = mixingTime (room);

    // Decorrelated noise pair: left in the real part, right in the imaginary part; the right channel
    // is then given the diffuse-field coherence with the left one.
    std::vector<std::complex<double>> noise (size);
    {
        Noise generator (room.seed);
        for (auto& z : noise)
        {
            const double l = generator.gaussian();
            const double r = generator.gaussian();
            z = { l, r };
        }
        fft.perform (noise, false);
        std::vector<std::complex<double>> shaped (size);
        for (size_t k = 0; k < size; ++k)
        {
            const auto zk = noise[k];
            const auto zm = std::conj (noise[(size - k) % size]);
            const auto left = 0.5 * (zk + zm);
            const auto right = (zk - zm) * std::complex<double> (0.0, -0.5);
            const double f = (double) std::min (k, size - k) * fs / (double) size;
            const double kd = 2.0 * pi * f * room.micSpacing / speedOfSound;
            const double coherence = kd < 1.0e-9 ? 1.0 : std::sin (kd) / kd;
            const auto mixed = coherence * left + std::sqrt (1.0 - coherence * coherence) * right;
            shaped[k] = left + std::complex<double> (0.0, 1.0) * mixed;
        }
        fft.perform (shaped, true);
        for (size_t i = 0; i < size; ++i)
            noise[i] = shaped[i] / (double) size;
    }

    const double a0 = std::sqrt (16.0 * pi * 13.8155 / (0.161 * v * fs));
    const double tailStart = direct - origin;

    std::vector<std::complex<double>> sum (size), band (size);
    for (int b = 0; b < numBands; ++b)
    {
        const double t60 = reverberationTime (room, b);
        const double m = airAttenuation (bandCentre (b));
        const double alpha = std::min (0.95, 0.161 * v / (surface * room.surfaceRT[(size_t) b]));
        const double beta = std::sqrt (1.0 - alpha);

        std::fill (band.begin(), band.end(), std::complex<double> {});
        for (size_t i = 0; i < length; ++i)
        {
            const double t = (double) i / fs - tailStart;
            if (t <= 0.0)
                continue;
            const double fade = t < mixing ? 0.5 - 0.5 * std::cos (pi * t / mixing) : 1.0;
            band[i] = noise[i] * (a0 * fade * std::exp (-6.907755 * t / t60));
        }

        for (int c = 0; c < 2; ++c)
        {
            const std::complex<double> channel = c == 0 ? std::complex<double> (1.0, 0.0)
                                                        : std::complex<double> (0.0, 1.0);
            for (const auto& path : paths[c])
            {
                if (path.time - direct > mixing)
                    continue;
                const auto i = (size_t) std::lround ((path.time - origin) * fs);
                if (i >= length)
                    continue;
                const double amplitude = std::pow (beta, path.order) * std::exp (-0.5 * m * path.distance) / path.distance;
                band[i] += channel * amplitude;
            }
        }

        fft.perform (band, false);
        for (size_t k = 0; k < size; ++k)
            sum[k] += band[k] * bandWeight (b, (double) std::min (k, size - k) * fs / (double) size);
    }
    fft.perform (sum, true);

    // Short fade at the very end, then the level.
    const size_t fadeLength = (size_t) (0.02 * fs);
    std::vector<double> out[2] { std::vector<double> (length), std::vector<double> (length) };
    double energy = 0.0;
    for (size_t i = 0; i < length; ++i)
    {
        double g = 1.0 / (double) size;
        if (i + fadeLength > length)
            g *= 0.5 - 0.5 * std::cos (pi * (double) (length - i) / (double) fadeLength);
        out[0][i] = sum[i].real() * g;
        out[1][i] = sum[i].imag() * g;
        energy += 0.5 * (out[0][i] * out[0][i] + out[1][i] * out[1][i]);
    }

    const double scale = std::sqrt (referenceEnergy / energy) / room.gain;
    Response response;
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < length; ++i)
            response.peak = std::max (response.peak, std::abs (out[c][i] * scale));
    if (response.peak * 32767.0 > 32767.49)
        return response;

    for (int c = 0; c < 2; ++c)
    {
        auto& dest = c == 0 ? response.left : response.right;
        dest.resize (length);
        for (size_t i = 0; i < length; ++i)
            dest[i] = (std::int16_t) std::round (out[c][i] * scale * 32767.0);
    }
    return response;
}

/** The bytes of a canonical 44-byte-header PCM WAV file holding `response`. */
inline std::vector<std::uint8_t> toWav (const Response& response)
{
    const auto frames = (std::uint32_t) response.left.size();
    const std::uint32_t dataBytes = frames * 4;
    std::vector<std::uint8_t> bytes;
    bytes.reserve (44 + dataBytes);
    auto text = [&] (const char* s) { bytes.insert (bytes.end(), s, s + 4); };
    auto u32 = [&] (std::uint32_t v) { for (int i = 0; i < 4; ++i) bytes.push_back ((std::uint8_t) (v >> (8 * i))); };
    auto u16 = [&] (std::uint32_t v) { for (int i = 0; i < 2; ++i) bytes.push_back ((std::uint8_t) (v >> (8 * i))); };

    text ("RIFF");
    u32 (36 + dataBytes);
    text ("WAVE");
    text ("fmt ");
    u32 (16);
    u16 (1); // PCM
    u16 (2); // channels
    u32 (sampleRate);
    u32 (sampleRate * 4); // bytes per second
    u16 (4); // bytes per frame
    u16 (16); // bits per sample
    text ("data");
    u32 (dataBytes);
    for (std::uint32_t i = 0; i < frames; ++i)
    {
        u16 ((std::uint16_t) response.left[i]);
        u16 ((std::uint16_t) response.right[i]);
    }
    return bytes;
}

//==============================================================================
/** Reverberation times of a stereo response (sampled at 44100 Hz) in the octave bands, 0 where the
    decay does not reach -35 dB. Each band is cut out of the spectrum with a Hann window spanning
    half an octave on either side of the centre (smooth, so that the filter itself does not ring
    on); the band energy of both channels is integrated backwards (Schroeder) and a line is fitted
    to the decay from -5 to -35 dB (T30, ISO 3382). */
inline std::array<double, numBands> measureReverberationTimes (const std::vector<double>& left,
    const std::vector<double>& right)
{
    const size_t length = std::min (left.size(), right.size());
    const size_t size = nextPowerOfTwo (length + (size_t) sampleRate / 2);
    const Fft fft (size);

    // Both channels in one transform: left real, right imaginary. The band windows are real and
    // even, so the two stay apart.
    std::vector<std::complex<double>> spectrum (size), x (size);
    for (size_t i = 0; i < length; ++i)
        spectrum[i] = { left[i], right[i] };
    fft.perform (spectrum, false);

    std::array<double, numBands> result {};
    std::vector<double> decay (length);
    for (int b = 0; b < numBands; ++b)
    {
        for (size_t k = 0; k < size; ++k)
        {
            const double f = (double) std::min (k, size - k) * sampleRate / (double) size;
            const double octaves = f > 0.0 ? std::log2 (f / bandCentre (b)) : -100.0;
            x[k] = std::abs (octaves) < 0.5 ? spectrum[k] * (0.5 + 0.5 * std::cos (2.0 * pi * octaves)) : 0.0;
        }
        fft.perform (x, true);

        double remaining = 0.0;
        for (size_t i = length; i-- > 0;)
        {
            remaining += std::norm (x[i]);
            decay[i] = remaining;
        }
        if (remaining <= 0.0)
            continue;

        // Least-squares line through the decay in dB between the -5 dB and -35 dB crossings.
        double n = 0.0, sx = 0.0, sy = 0.0, sxx = 0.0, sxy = 0.0;
        bool reached = false;
        for (size_t i = 0; i < length; ++i)
        {
            const double level = 10.0 * std::log10 (decay[i] / remaining + 1.0e-300);
            if (level > -5.0)
                continue;
            if (level < -35.0)
            {
                reached = true;
                break;
            }
            const double t = (double) i / sampleRate;
            n += 1.0;
            sx += t;
            sy += level;
            sxx += t * t;
            sxy += t * level;
        }
        if (reached && n >= 2.0)
            result[(size_t) b] = -60.0 * (n * sxx - sx * sx) / (n * sxy - sx * sy);
    }
    return result;
}

} // namespace calvor::irsynth

// The instruments of the standalone program's end-to-end test (standalone_play.sh):
//
//   calvor_standalone_probe listen --wav FILE --ready FILE [--timeout SECONDS] [--expect HZ --cents C] PORT...
//       A JACK client that connects to the given output ports, records until a note has sounded
//       for 1.5 s, writes what it heard to a 32-bit float WAV file and prints the level and the
//       fundamental of the note's steady part (the second after its first half second). With
//       --expect it fails unless that fundamental lies within C cents of HZ.
//
//   calvor_standalone_probe state SETTINGS_FILE
//       Prints the plug-in state the standalone wrapper saved in its settings file (the
//       "filterState" value, in JUCE's own base-64 form).
//
// Plain C++ on libjack, so that it needs no second build of JUCE's modules.

#include <jack/jack.h>

#include "support/autocorrelation.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace
{
// A note must sound for settleSeconds plus measureSeconds, 1.5 s in all, after its onset before it
// is measured.
constexpr double settleSeconds = 0.5;
constexpr double measureSeconds = 1.0;
/** Block RMS (10 ms, all channels) above which the note counts as sounding. */
constexpr double onsetLevel = 1.0e-4;

// Shared between JACK's process thread, which fills it, and the main thread, which scans it; each
// channel is allocated up front to capacity, so the callback never allocates.
struct Recorder
{
    std::vector<jack_port_t*> ports;
    std::vector<std::vector<float>> channels;
    size_t capacity = 0;
    // The number of frames written; its release store publishes the samples to the main thread's
    // acquire loads.
    std::atomic<size_t> frames { 0 };
    std::atomic<bool> recording { false };
};

// JACK's process callback, which returns 0 to keep the client running; it does nothing until
// recording is set and stops writing once capacity is reached.
int process (jack_nframes_t n, void* arg)
{
    auto& r = *static_cast<Recorder*> (arg);
    if (! r.recording.load (std::memory_order_acquire))
        return 0;
    // Only this thread writes frames, so a relaxed load of its own last value is enough.
    const size_t start = r.frames.load (std::memory_order_relaxed);
    // Clamped to what is left, e.g. capacity 1000, start 900 and n 256 copy 100 frames; a full
    // recorder copies none.
    const size_t count = std::min ((size_t) n, r.capacity - start);
    for (size_t c = 0; c < r.ports.size(); ++c)
    {
        const auto* in = static_cast<const float*> (jack_port_get_buffer (r.ports[c], n));
        std::copy (in, in + count, r.channels[c].begin() + (std::ptrdiff_t) start);
    }
    r.frames.store (start + count, std::memory_order_release);
    return 0;
}

// Writes frames from to to, interleaved, as 32-bit IEEE float WAV; e.g. 2 channels of 48000 frames
// give 384000 data bytes and a RIFF size of 384036.
void writeWav (const std::string& path, const Recorder& r, size_t from, size_t to, unsigned rate)
{
    const auto numChannels = (uint16_t) r.channels.size();
    const auto dataBytes = (uint32_t) ((to - from) * numChannels * sizeof (float));
    std::ofstream out (path, std::ios::binary);
    auto u32 = [&] (uint32_t v) { out.write (reinterpret_cast<const char*> (&v), 4); };
    auto u16 = [&] (uint16_t v) { out.write (reinterpret_cast<const char*> (&v), 2); };
    out.write ("RIFF", 4);
    // The RIFF size counts everything after this field: the 36 header bytes that follow plus the
    // data.
    u32 (36 + dataBytes);
    out.write ("WAVEfmt ", 8);
    u32 (16);
    u16 (3); // IEEE float
    u16 (numChannels);
    u32 (rate);
    u32 (rate * numChannels * 4);
    u16 ((uint16_t) (numChannels * 4));
    u16 (32);
    out.write ("data", 4);
    u32 (dataBytes);
    for (size_t i = from; i < to; ++i)
        for (const auto& channel : r.channels)
            out.write (reinterpret_cast<const char*> (&channel[i]), sizeof (float));
}

// The RMS pools every channel, dividing the summed squares by frames times channels.
double blockRms (const Recorder& r, size_t from, size_t to)
{
    double sum = 0.0;
    for (const auto& channel : r.channels)
        for (size_t i = from; i < to; ++i)
            sum += (double) channel[i] * (double) channel[i];
    return std::sqrt (sum / (double) ((to - from) * r.channels.size()));
}

void usage()
{
    std::cerr << "usage: calvor_standalone_probe listen --wav FILE --ready FILE [--timeout SECONDS] [--expect HZ --cents C] PORT...\n"
                 "       calvor_standalone_probe state SETTINGS_FILE\n";
}

// argv starts after "listen". Each option takes the next argument; a dash option with nothing
// after it, or an unknown one, gives usage and 64; anything else is a source port, kept in order.
int runListen (int argc, char** argv)
{
    std::string wavPath, readyPath;
    double timeout = 30.0, expect = 0.0, cents = 0.0;
    std::vector<std::string> sources;
    for (int i = 0; i < argc; ++i)
    {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--wav" && hasValue)
            wavPath = argv[++i];
        else if (arg == "--ready" && hasValue)
            readyPath = argv[++i];
        else if (arg == "--timeout" && hasValue)
            timeout = std::atof (argv[++i]);
        else if (arg == "--expect" && hasValue)
            expect = std::atof (argv[++i]);
        else if (arg == "--cents" && hasValue)
            cents = std::atof (argv[++i]);
        else if (arg.rfind ("--", 0) == 0)
        {
            usage();
            return 64;
        }
        else
            sources.push_back (arg);
    }
    if (wavPath.empty() || readyPath.empty() || sources.empty() || timeout <= 0.0)
    {
        usage();
        return 64;
    }

    jack_status_t status {};
    // JackNoStartServer makes the open fail when no server is running instead of starting one.
    jack_client_t* client = jack_client_open ("calvor_probe", JackNoStartServer, &status);
    if (client == nullptr)
    {
        std::cerr << "listen: no JACK server (status " << (int) status << ")\n";
        return 1;
    }
    const unsigned rate = jack_get_sample_rate (client);

    Recorder recorder;
    // Frames per channel, e.g. the default 30 s at 48000 Hz is 1440000.
    recorder.capacity = (size_t) (timeout * rate);
    for (size_t c = 0; c < sources.size(); ++c)
    {
        const auto name = "in_" + std::to_string (c + 1);
        // Source c feeds local port in_<c+1>, recorded into channel c.
        recorder.ports.push_back (jack_port_register (client, name.c_str(), JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0));
        recorder.channels.emplace_back (recorder.capacity, 0.0f);
    }
    // The callback is set before activation, as JACK requires.
    jack_set_process_callback (client, process, &recorder);
    if (jack_activate (client) != 0)
    {
        std::cerr << "listen: cannot activate the JACK client\n";
        jack_client_close (client);
        return 1;
    }

    using clock = std::chrono::steady_clock;
    // One deadline covers waiting for ports, for the note and for the measured second.
    const auto deadline = clock::now() + std::chrono::duration<double> (timeout);
    for (size_t c = 0; c < sources.size(); ++c)
    {
        // Waits for the source port to appear; if the deadline passes first, the connect fails and
        // listen returns 1.
        while (jack_port_by_name (client, sources[c].c_str()) == nullptr && clock::now() < deadline)
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        if (jack_connect (client, sources[c].c_str(), jack_port_name (recorder.ports[c])) != 0)
        {
            std::cerr << "listen: cannot connect " << sources[c] << "\n";
            jack_client_close (client);
            return 1;
        }
    }
    // Recording starts only after every connection, so frame 0 comes after them all; the ready
    // file then tells the script it may play.
    recorder.recording.store (true, std::memory_order_release);
    std::ofstream (readyPath) << "connected\n";

    // Wait for the note, then for its settling time and the measured second.
    const size_t block = rate / 100;
    // At 48000 Hz a block is 480 frames, and 72000 frames are needed after the onset.
    const auto needed = (size_t) ((settleSeconds + measureSeconds) * rate);
    size_t scanned = 0;
    long onset = -1;
    double loudestBlock = 0.0;
    while (clock::now() < deadline)
    {
        const size_t frames = recorder.frames.load (std::memory_order_acquire);
        // Only whole blocks are scanned, and only until an onset is found; onset is the start of
        // the first block above onsetLevel, and loudestBlock is kept for the failure message.
        for (; onset < 0 && scanned + block <= frames; scanned += block)
        {
            const double level = blockRms (recorder, scanned, scanned + block);
            loudestBlock = std::max (loudestBlock, level);
            if (level > onsetLevel)
                onset = (long) scanned;
        }
        // Stops once the measured second is recorded or the buffer is full.
        if ((onset >= 0 && frames >= (size_t) onset + needed) || frames >= recorder.capacity)
            break;
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
    // After deactivation the callback no longer runs, so frames is final.
    recorder.recording.store (false, std::memory_order_release);
    jack_deactivate (client);
    jack_client_close (client);

    const size_t frames = recorder.frames.load (std::memory_order_acquire);
    // On failure everything recorded is written out, so it can be inspected.
    if (onset < 0 || frames < (size_t) onset + needed)
    {
        writeWav (wavPath, recorder, 0, frames, rate);
        std::cerr << "listen: no note sounded for " << settleSeconds + measureSeconds << " s within " << timeout
                  << " s (loudest 10 ms block RMS " << loudestBlock << ")\n";
        return 1;
    }

    // e.g. an onset at 24000 at 48000 Hz gives from 48000 and to 96000.
    const auto from = (size_t) onset + (size_t) (settleSeconds * rate);
    const auto to = from + (size_t) (measureSeconds * rate);
    // The WAV starts a quarter second before the onset, clamped at 0, and ends with the measured
    // second.
    writeWav (wavPath, recorder, (size_t) std::max (0L, onset - (long) (rate / 4)), to, rate);

    // The pitch is found on the sum of the channels, while the level pools them.
    std::vector<double> mono (to - from, 0.0);
    for (const auto& channel : recorder.channels)
        for (size_t i = from; i < to; ++i)
            mono[i - from] += channel[i];
    const double level = blockRms (recorder, from, to);
    const double f0 = calvor::test::autocorrelationFundamental (mono.data(), mono.size(), rate);
    // The deviation is 1200 × log2 (f0 / reference); e.g. 441 Hz against 440 is about +3.9 cents.
    const double deviation = 1200.0 * std::log2 (f0 / (expect > 0.0 ? expect : 440.0));

    std::printf ("rate %u Hz, %zu channels, note after %.2f s\n", rate, recorder.channels.size(), (double) onset / rate);
    std::printf ("level %.1f dBFS RMS over the steady second\n", 20.0 * std::log10 (level));
    std::printf ("fundamental %.3f Hz (%+.2f cents from %.1f Hz)\n", f0, deviation, expect > 0.0 ? expect : 440.0);
    // Written as ! (… <= cents) so a NaN deviation fails too; exit 2 means a wrong pitch, 1 no
    // note or no JACK.
    if (expect > 0.0 && ! (std::fabs (deviation) <= cents))
    {
        std::fprintf (stderr, "listen: the fundamental is not within %.1f cents of %.1f Hz\n", cents, expect);
        return 2;
    }
    return 0;
}

/** JUCE's MemoryBlock::toBase64Encoding: the byte count, a dot, then six bits a character taken
    from the bytes lowest bit first. */
bool decodeJuceBase64 (const std::string& text, std::string& bytes)
{
    static const char table[] = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+";
    const auto dot = text.find ('.');
    // A missing dot or an empty byte count rejects the text.
    if (dot == std::string::npos || dot == 0)
        return false;
    const auto size = (size_t) std::stoul (text.substr (0, dot));
    bytes.assign (size, '\0');
    size_t bit = 0;
    for (size_t i = dot + 1; i < text.size(); ++i)
    {
        // A character's index in the table is its six-bit value; strchr also matches the
        // terminating zero, which is why that is rejected.
        const char* p = std::strchr (table, text[i]);
        if (p == nullptr || *p == '\0')
            return false;
        const auto value = (unsigned) (p - table);
        // Bits go out lowest first at a running bit position; bits past size bytes are dropped.
        for (unsigned b = 0; b < 6; ++b, ++bit)
            if ((value >> b) & 1u && bit / 8 < size)
                bytes[bit / 8] = (char) (bytes[bit / 8] | (1 << (bit % 8)));
    }
    // Fails unless the characters covered every bit, e.g. 2 bytes need 16 bits, so at least 3
    // characters.
    return bit >= size * 8;
}

int runState (int argc, char** argv)
{
    if (argc != 1)
    {
        usage();
        return 64;
    }
    // argv[0] is the settings file, read whole.
    std::ifstream in (argv[0]);
    std::stringstream text;
    text << in.rdbuf();
    const std::string xml = text.str();
    const std::string key = "name=\"filterState\" val=\"";
    const auto start = xml.find (key);
    // The value runs up to the next quote; a missing key leaves end at npos, which the next check
    // rejects.
    const auto end = start == std::string::npos ? start : xml.find ('"', start + key.size());
    std::string bytes;
    if (end == std::string::npos || ! decodeJuceBase64 (xml.substr (start + key.size(), end - start - key.size()), bytes))
    {
        std::cerr << "state: no saved plug-in state in " << argv[0] << "\n";
        return 1;
    }
    // The decoded bytes are printed as they are, followed by a newline.
    std::cout << bytes << "\n";
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // Dispatches on the first argument and passes on what follows it; any other command gives
    // usage and 64.
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "listen")
        return runListen (argc - 2, argv + 2);
    if (command == "state")
        return runState (argc - 2, argv + 2);
    usage();
    return 64;
}

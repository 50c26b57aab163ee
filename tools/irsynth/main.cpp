// Writes the ten synthesised room impulse responses into a folder (normally resources/).
//
//   calvor_irsynth <folder>            write every file
//   calvor_irsynth --report [<folder>] print, per room and band, the reverberation time asked for and
//                                      the one measured from the synthesised (or the stored) file

#include "irsynth.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace calvor::irsynth;

namespace
{
// Copies one channel into doubles for the measurement: channel 0 gives the left samples, any other
// value the right.
std::vector<double> channelOf (const Response& r, int channel)
{
    const auto& src = channel == 0 ? r.left : r.right;
    return std::vector<double> (src.begin(), src.end());
}

// Skips a fixed 44-byte header, then reads interleaved 16-bit little-endian stereo frames; a
// trailing partial frame is dropped, and an unreadable file yields an empty response.
Response readWav (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    std::vector<std::uint8_t> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    Response r;
    for (size_t i = 44; i + 3 < bytes.size(); i += 4)
    {
        // The int16_t cast restores the sign, so bytes 0xFF 0xFF give -1 rather than 65535.
        r.left.push_back ((std::int16_t) (bytes[i] | (bytes[i + 1] << 8)));
        r.right.push_back ((std::int16_t) (bytes[i + 2] | (bytes[i + 3] << 8)));
    }
    return r;
}

// Scales the largest absolute sample of either channel so that 32767 maps to 1.0; a peak of 16384
// gives about 0.5, printed as -6.0 dBFS.
double peakOf (const Response& r)
{
    int peak = 0;
    for (size_t i = 0; i < r.left.size(); ++i)
        peak = std::max ({ peak, std::abs ((int) r.left[i]), std::abs ((int) r.right[i]) });
    return peak / 32767.0;
}

int report (const char* folder)
{
    for (const auto& room : rooms())
    {
        // With a folder the stored file is measured and its peak taken from its samples; without
        // one the freshly synthesised response supplies its own peak.
        const Response r = folder != nullptr ? readWav (std::string (folder) + "/" + room.fileName) : synthesise (room);
        std::printf ("%s  %.2f s  peak %.1f dBFS\n", room.fileName, room.seconds,
            20.0 * std::log10 (folder != nullptr ? peakOf (r) : r.peak));
        // An empty response has no band table to measure, so the room prints only its header line.
        if (r.left.empty())
            continue;
        const auto measured = measureReverberationTimes (channelOf (r, 0), channelOf (r, 1));
        for (int b = 0; b < numBands; ++b)
        {
            const double asked = reverberationTime (room, b);
            // The deviation is relative: asked 2.00 s and measured 2.10 s print +5.0 %.
            std::printf ("  %5.0f Hz  asked %.2f s  measured %.2f s (%+.1f %%)\n", bandCentre (b), asked,
                measured[(size_t) b], 100.0 * (measured[(size_t) b] / asked - 1.0));
        }
    }
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    // "--report" is tested before the argument count, so it works with or without a folder.
    if (argc >= 2 && std::strcmp (argv[1], "--report") == 0)
        return report (argc >= 3 ? argv[2] : nullptr);

    if (argc != 2)
    {
        std::fprintf (stderr, "usage: calvor_irsynth <folder> | --report [<folder>]\n");
        return 2;
    }

    for (const auto& room : rooms())
    {
        const Response response = synthesise (room);
        // The first room that fails stops the run; files already written stay in place.
        if (response.left.empty())
        {
            std::fprintf (stderr, "%s: the level does not fit into 16 bits (peak %.2f)\n", room.fileName, response.peak);
            return 1;
        }
        const auto bytes = toWav (response);
        const std::string path = std::string (argv[1]) + "/" + room.fileName;
        std::ofstream out (path, std::ios::binary);
        out.write (reinterpret_cast<const char*> (bytes.data()), (std::streamsize) bytes.size());
        if (! out)
        {
            std::fprintf (stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf ("%s: %zu bytes\n", path.c_str(), bytes.size());
    }
    return 0;
}

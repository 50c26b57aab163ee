/*
 * Fills a Stop from one stop object of the organ configuration. Pipe names are looked up as ranks
 * in the process-wide state, and the ranks are grouped into key zones. Gain, chiff and detune are
 * held within the class's limits, and detune is also turned into a relative pitch offset. A single
 * "pipe" entry makes one zone over its ranks' notes. Otherwise each "zones" entry gives its own
 * ranks and range. The copy operations carry `enabled` by loading it, since a std::atomic cannot
 * be copied.
 */
#include "calvor/stop.h"
#include "calvor/json.h"

#include "calvor/globals.h"
#include "calvor/math.h"
#include "calvor/rankwave.h"

#include <cmath>
#include <map>

namespace calvor
{

std::vector<Rankwave*> getRankwavesFromPipeVar (const juce::var& pipe)
{
    auto* global = EngineGlobal::getInstance();
    std::vector<Rankwave*> ranks;

    // Names the lookup does not resolve add nothing, so an unknown name shortens the list rather
    // than failing.
    auto add = [&] (const juce::var& name) {
        if (auto* rank = global->getStopByName (name.toString()))
            ranks.push_back (rank);
    };

    // An array is looked up name by name; any other var is taken as one name.
    if (const auto* names = pipe.getArray())
        for (const auto& name : *names)
            add (name);
    else
        add (pipe);

    return ranks;
}

Stop::Stop (const Stop& other)
    : type (other.type),
      name (other.name),
      zones (other.zones),
      gain (other.gain),
      chiff (other.chiff),
      detuneCents (other.detuneCents),
      detune (other.detune),
      enabled (other.enabled.load())
{
}

Stop& Stop::operator= (const Stop& other)
{
    type = other.type;
    name = other.name;
    zones = other.zones;
    gain = other.gain;
    chiff = other.chiff;
    detuneCents = other.detuneCents;
    detune = other.detune;
    enabled = other.enabled.load();
    return *this;
}

Stop::Type Stop::getTypeFromString (const juce::String& text)
{
    static const std::map<juce::String, Type> types {
        { "principal", Principal }, { "flute", Flute }, { "reed", Reed }, { "string", String }
    };

    // Lowercasing first makes "Reed" and "REED" both give Reed.
    const auto found = types.find (text.toLowerCase());
    return found == types.end() ? Unknown : found->second;
}

void Stop::addZone (const std::vector<Rankwave*>& ranks)
{
    if (ranks.empty())
        return;

    Zone zone;
    zone.rankwaves = ranks;
    for (size_t i = 0; i < ranks.size(); ++i)
    {
        // noteMax is inclusive, so its end is one past it: noteMin 36 and noteMax 96 give [36,
        // 97). If noteMax lies below noteMin, jmax makes the range empty at noteMin.
        const juce::Range<int> notes (ranks[i]->noteMin, juce::jmax (ranks[i]->noteMin, ranks[i]->noteMax + 1));
        zone.keyRange = i == 0 ? notes : zone.keyRange.getUnionWith (notes);
    }
    zones.push_back (std::move (zone));
}

void Stop::addZone (Rankwave* rank)
{
    if (rank != nullptr)
        addZone (std::vector<Rankwave*> { rank });
}

juce::Range<int> Stop::getKeyRange() const
{
    if (zones.empty())
        return {};

    // Starting from the first zone keeps an empty default range at 0 out of the union, which would
    // otherwise stretch the result down to key 0.
    auto range = zones.front().keyRange;
    for (const auto& zone : zones)
        range = range.getUnionWith (zone.keyRange);
    return range;
}

void Stop::initFromVar (const juce::var& value)
{
    if (! json::isObject (value))
        return;

    name = value["name"].toString();
    type = getTypeFromString (value["type"].toString());

    // A number that is not finite counts as missing; others are held within what a stop can
    // sensibly mean (see maxGain, maxChiff and maxDetuneCents).
    if (value.hasProperty ("gain"))
        if (const auto number = json::toFiniteNumber (value["gain"]))
            gain = (float) juce::jlimit (-(double) maxGain, (double) maxGain, *number);
    if (value.hasProperty ("chiff"))
        if (const auto number = json::toFiniteNumber (value["chiff"]))
            chiff = (float) juce::jlimit (-(double) maxChiff, (double) maxChiff, *number);
    if (value.hasProperty ("detune"))
        if (const auto number = json::toFiniteNumber (value["detune"]))
        {
            detuneCents = (float) juce::jlimit (-(double) maxDetuneCents, (double) maxDetuneCents, *number);
            // For example, 12 cents gives 2^(0.01) - 1, about 0.00696.
            detune = (float) (std::exp2 ((double) detuneCents / 1200.0) - 1.0);
        }

    // A "pipe" entry makes any "zones" array go unread; with no ranks found, addZone adds nothing.
    if (value.hasProperty ("pipe"))
    {
        addZone (getRankwavesFromPipeVar (value["pipe"]));
        return;
    }

    const auto* zoneValues = value["zones"].getArray();
    if (zoneValues == nullptr)
        return;

    for (const auto& zoneValue : *zoneValues)
    {
        if (! json::isObject (zoneValue))
            continue;

        auto ranks = getRankwavesFromPipeVar (zoneValue["pipe"]);
        juce::Range<int> keys;
        // A bound that is not a finite number counts as missing: the zone's range stays empty.
        if (const auto* range = zoneValue["range"].getArray();
            range != nullptr && range->size() >= 2 && json::toFiniteNumber (range->getFirst()) && json::toFiniteNumber (range->getLast()))
        {
            const int start = json::toInt (range->getFirst());
            const int last = json::toInt (range->getLast());
            // The inclusive last key becomes a half-open end, so [36, 60] gives [36, 61). INT_MAX
            // stays as it is, since adding one would overflow. A last key below start leaves the
            // range empty.
            keys = { start, juce::jmax (start, last == std::numeric_limits<int>::max() ? last : last + 1) };
        }

        // A zone whose names resolve to no ranks is dropped, whatever its range.
        if (! ranks.empty())
            zones.push_back ({ keys, std::move (ranks) });
    }
}

} // namespace calvor

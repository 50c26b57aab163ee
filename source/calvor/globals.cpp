#include "calvor/globals.h"
#include "calvor/dsp/sincresampler.h"
#include "calvor/json.h"
#include "calvor/parallel.h"
#include "calvor/safefile.h"
#include "calvor/variant.h"

#include <BinaryData.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>
#include <locale>
#include <sstream>
#include <limits>

namespace calvor
{

juce::File getCustomOrganConfigFile()
{
    static constexpr const char* fileName = "organ_config.json";

    const auto local = juce::File::getCurrentWorkingDirectory().getChildFile (fileName);
    if (local.existsAsFile())
        return local;

    return juce::File::getSpecialLocation (juce::File::userDocumentsDirectory)
        .getChildFile ("Calvor")
        .getChildFile (fileName);
}

//==============================================================================
JUCE_IMPLEMENT_SINGLETON (Model)

Model::Model()
{
    loadExternalPipes();
    loadEmbeddedPipes();
}

Model::~Model()
{
    clearSingletonInstance();
    synthsByName.clear();
    synths.clear();
}

void Model::loadExternalPipes()
{
    const auto configFile = getCustomOrganConfigFile();
    const auto configName = configFile.getFileName();
    const auto folder = configFile.getParentDirectory();

    if (! folder.isDirectory())
        return;

    // Hidden files are included; symbolic links are followed, but never round a cycle.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles, juce::File::FollowSymlinks::noCycles))
    {
        const auto file = entry.getFile();
        const auto extension = file.getFileExtension().toLowerCase();
        const bool candidate = extension == ".cv0" || (extension == ".json" && file.getFileName() != configName);
        // Named pipes, links to devices and oversized files are skipped unopened.
        if (! candidate || ! files::isRegularFileWithin (file))
            continue;

        auto synth = std::make_unique<Addsynth>();
        if (synth->readFromFile (file).wasOk())
        {
            synth->name = file.getFileNameWithoutExtension();
            addSynth (std::move (synth));
        }
    }
}

void Model::loadEmbeddedPipes()
{
    for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
    {
        const juce::String resourceName (BinaryData::namedResourceList[i]);
        const juce::String originalName (BinaryData::originalFilenames[i]);

        if (originalName.endsWith (".cv0"))
        {
            auto synth = std::make_unique<Addsynth>();
            if (synth->readFromResource (resourceName).wasOk())
            {
                synth->name = resourceName.dropLastCharacters (4);
                addSynth (std::move (synth));
            }
        }
        else if (originalName.endsWith ("_cv0.json"))
        {
            int size = 0;
            const char* data = BinaryData::getNamedResource (resourceName.toRawUTF8(), size);
            if (data == nullptr)
                continue;

            auto synth = std::make_unique<Addsynth>();
            synth->fromVar (json::parse (juce::String::fromUTF8 (data, size)));
            synth->name = resourceName.dropLastCharacters (9);
            addSynth (std::move (synth));
        }
    }
}

void Model::addSynth (std::unique_ptr<Addsynth>&& synth)
{
    if (synth == nullptr || synthsByName.count (synth->name) != 0)
        return;

    synthsByName[synth->name] = synth.get();
    synths.add (synth.release());
}

juce::StringArray Model::getStopNames() const
{
    juce::StringArray names;
    for (auto* synth : synths)
        names.add (synth->name);
    return names;
}

Addsynth* Model::getStopByName (const juce::String& name) const
{
    const auto found = synthsByName.find (name);
    return found == synthsByName.end() ? nullptr : found->second;
}

} // namespace calvor

//==============================================================================
namespace calvor
{

namespace
{
struct IRTableEntry
{
    const char* name;
    const char* resource;
    float gain;
    bool zeroDelay;
};

const IRTableEntry irTable[] = {
    { "York Guildhall Council Chamber", "york_council_chamber_wav", 0.25f, true },
    { "St Laurentius, Molenbeek", "st_laurentius_molenbeek_wav", 0.8f, true },
    { "St Andrew's Church", "st_andrews_church_wav", 1.0f, true },
    { "St George's Episcopal Church", "st_georges_far_wav", 1.0f, true },
    { "Lady Chapel, St Albans Cathedral", "lady_chapel_stalbans_wav", 1.0f, true },
    { "1st Baptist Church, Nashville", "_1st_baptist_nashville_balcony_wav", 1.0f, true },
    { "Elveden Hall, Suffolk", "elveden_hall_suffolk_england_wav", 0.1f, false },
    { "R1 Nuclear Reactor Hall", "r1_nuclear_reactor_hall_wav", 0.4f, true },
    { "Sports Centre, University of York", "york_uni_sportscentre_wav", 0.4f, true },
    { "York Minster", "york_minster_wav", 0.3f, true },
};

/** Deepest element nesting accepted in the settings file. The framework's XML reader recurses
    once per level, so a file of thousands of nested elements would overflow the stack; the file
    we write nests three deep. */
constexpr int maxSettingsDepth = 64;

/** True when the elements of an XML text nest no deeper than `maxSettingsDepth`. Comments,
    CDATA sections, declarations and quoted attribute values are skipped. */
bool xmlNestingWithinLimit (const char* text, size_t size)
{
    const auto* end = text + size;
    auto startsWith = [&] (const char* p, const char* token) {
        const auto length = std::strlen (token);
        return (size_t) (end - p) >= length && std::memcmp (p, token, length) == 0;
    };
    auto skipPast = [&] (const char* p, const char* token) {
        const auto length = std::strlen (token);
        for (; p < end; ++p)
            if (startsWith (p, token))
                return p + length;
        return end;
    };

    int depth = 0;
    for (const char* p = text; p < end;)
    {
        if (*p != '<')
        {
            ++p;
            continue;
        }
        if (startsWith (p, "<!--"))
        {
            p = skipPast (p + 4, "-->");
            continue;
        }
        if (startsWith (p, "<![CDATA["))
        {
            p = skipPast (p + 9, "]]>");
            continue;
        }

        const bool closing = p + 1 < end && p[1] == '/';
        const bool other = p + 1 < end && (p[1] == '?' || p[1] == '!');

        // To the end of the tag, past any quoted attribute values.
        char quote = 0;
        const char* q = p + 1;
        for (; q < end && (quote != 0 || *q != '>'); ++q)
            if (quote != 0 ? *q == quote : (*q == '"' || *q == '\''))
                quote = quote != 0 ? 0 : *q;

        const bool selfClosing = q < end && q[-1] == '/';
        if (closing)
            --depth;
        else if (! other && ! selfClosing && ++depth > maxSettingsDepth)
            return false;
        p = q < end ? q + 1 : end;
    }
    return true;
}

} // namespace

bool EngineGlobal::isSettingsFileSafeToRead (const juce::File& file)
{
    if (! file.exists())
        return true;

    juce::MemoryBlock bytes;
    return files::loadRegularFile (file, bytes)
        && xmlNestingWithinLimit (static_cast<const char*> (bytes.getData()), bytes.getSize());
}

namespace
{

/** A temperament type written as a whole number from 0 to the last type ("7", also "7.0"), or -1
    for anything else: text that is not entirely a number ("x", "3 pigs"), a fraction, a number
    out of range ("11", "1e300"). The framework's own conversion would read "x" as 0 and "1e300"
    as 1. */
int parseTemperament (const juce::String& text)
{
    const auto trimmed = text.trim();
    if (trimmed.isEmpty())
        return -1;

    const auto utf8 = trimmed.toStdString();
    double value = 0.0;
    std::istringstream in (utf8);
    in.imbue (std::locale::classic());
    in >> value;
    if (in.fail() || ! in.eof() || ! std::isfinite (value) || value != std::floor (value)
        || value < 0.0 || value >= (double) Scale::numTypes)
        return -1;
    return (int) value;
}

/** Gives the reverb what it relies on: two channels and at least the minimum length. A mono
    response is doubled, a short one padded with silence, an undecodable one is silence. */
void normaliseIRBuffer (juce::AudioBuffer<float>& buffer)
{
    const int channels = buffer.getNumChannels();
    const int length = buffer.getNumSamples();
    if (channels == 2 && length >= EngineGlobal::minimumIRLength)
        return;

    juce::AudioBuffer<float> result (2, juce::jmax (length, (int) EngineGlobal::minimumIRLength));
    result.clear();
    for (int c = 0; c < 2 && channels > 0; ++c)
        result.copyFrom (c, 0, buffer, juce::jmin (c, channels - 1), 0, length);
    buffer = std::move (result);
}

} // namespace

JUCE_IMPLEMENT_SINGLETON (EngineGlobal)

juce::String EngineGlobal::getApplicationName()
{
    return Variant::productName;
}

EngineGlobal::EngineGlobal()
{
    juce::PropertiesFile::Options options;
    options.applicationName = getApplicationName();
    options.filenameSuffix = ".settings";
#if JUCE_LINUX || JUCE_BSD
    // The folder the standalone program's wrapper keeps the same file in.
    options.folderName = "~/.config";
#else
    options.folderName = "";
#endif
    options.osxLibrarySubFolder = "Application Support";
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    // Saved only when asked, at once: the file's own delayed save would start a framework timer,
    // and the last save runs in the framework's shutdown pass, where a timer started after the
    // timer thread has gone leaves the next instance in this process without working timers.
    options.millisecondsBeforeSaving = -1;
    properties.setStorageParameters (options);

    loadSettings();
    loadRankwaves();
    loadIRs();
}

EngineGlobal::~EngineGlobal()
{
    stopTimer();
    saveSettings();
    clearSingletonInstance();
    properties.closeFiles();
    irs.clear();
    rankwavesByName.clear();
    rankwaves.clear();
    processors.clear();
}

void EngineGlobal::loadSettings()
{
    // A file the framework's reader cannot take safely counts as absent: the defaults stay, and
    // the next save replaces it.
    if (! isSettingsFileSafeToRead (properties.getStorageParameters().getDefaultFile()))
        return;

    auto* settings = properties.getUserSettings();
    if (settings == nullptr)
        return;

    // Read as the organ's own files are: the framework's reading wraps a long exponent round.
    const auto frequency = (float) json::textToNumber (settings->getValue ("tuningFrequency", "440"));
    if (frequency >= 350.0f && frequency <= 550.0f)
        tuningFrequency = frequency;

    if (const int temperament = parseTemperament (settings->getValue ("tuningTemperament")); temperament >= 0)
        scale.type = (Scale::Type) temperament;
}

void EngineGlobal::saveSettings()
{
    // A file that cannot be read safely is removed first (the framework reads the file whenever it
    // opens or reloads it) and replaced by the one written here; when it cannot be removed,
    // nothing is saved.
    const auto file = properties.getStorageParameters().getDefaultFile();
    if (! isSettingsFileSafeToRead (file) && ! file.deleteFile())
        return;

    auto* settings = properties.getUserSettings();
    if (settings == nullptr)
        return;

    // In the standalone program the wrapper writes its device setup into the same file through an
    // object of its own: take its keys from the file first so that neither writer erases the other's.
    settings->clear();
    settings->reload();
    settings->setValue ("tuningFrequency", (double) tuningFrequency);
    settings->setValue ("tuningTemperament", (int) scale.type);
    settings->save();
}

void EngineGlobal::loadRankwaves()
{
    auto* model = Model::getInstance();

    for (auto* synth : model->synths)
    {
        auto* rank = rankwaves.add (new Rankwave (*synth));
        rank->createPipes (scale, tuningFrequency);
        rankwavesByName.set (synth->name, rank);
    }
}

void EngineGlobal::loadIRs()
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();

    for (const auto& entry : irTable)
    {
        IR ir;
        ir.name = entry.name;
        ir.gain = entry.gain;
        ir.zeroDelay = entry.zeroDelay;

        int size = 0;
        ir.data = BinaryData::getNamedResource (entry.resource, size);
        ir.size = ir.data != nullptr ? (size_t) size : 0;

        if (ir.data != nullptr)
        {
            auto stream = std::make_unique<juce::MemoryInputStream> (ir.data, ir.size, false);
            if (std::unique_ptr<juce::AudioFormatReader> reader { formats.createReaderFor (std::move (stream)) })
            {
                const auto length = reader->lengthInSamples;
                if (reader->numChannels > 0 && length > 0 && length < std::numeric_limits<int>::max())
                {
                    ir.buffer.setSize ((int) reader->numChannels, (int) length);
                    reader->read (&ir.buffer, 0, (int) length, 0, true, true);
                }
            }
        }

        normaliseIRBuffer (ir.buffer);
        if (ir.gain != 1.0f)
            ir.buffer.applyGain (ir.gain);

        irs.push_back (std::move (ir));
    }
}

void EngineGlobal::registerProcessorProxy (ProcessorProxy* processor)
{
    const juce::ScopedLock lock (processorsLock);
    processors.addIfNotAlreadyThere (processor);
}

void EngineGlobal::unregisterProcessorProxy (ProcessorProxy* processor)
{
    const juce::ScopedLock lock (processorsLock);
    processors.removeAllInstancesOf (processor);
}

Rankwave* EngineGlobal::getStopByName (const juce::String& name) const
{
    return rankwavesByName[name];
}

juce::StringArray EngineGlobal::getAllStopNames() const
{
    juce::StringArray names;
    for (auto* rank : rankwaves)
        names.add (rank->synth.name);
    return names;
}

void EngineGlobal::updateStops (float rate)
{
    const juce::ScopedLock lock (updateLock);
    sampleRate = rate;
    generatePipes();
}

void EngineGlobal::generatePipes()
{
    const float rate = sampleRate;
    try
    {
        runInParallel (rankwaves.size(), [this, rate] (int i) { rankwaves[i]->prepareToPlay (rate); });
    }
    catch (...)
    {
        // A rank that failed (no memory for a wave) is left with its pipes from the failing one
        // on still marked for generation: they stay silent, the other ranks play, and a later
        // preparation or the regeneration timer tries them again. Nothing of this reaches the
        // host or the message loop.
    }
}

std::shared_ptr<const IRsAtRate> EngineGlobal::getIRsAtRate (float rate)
{
    if (! std::isfinite (rate) || rate <= 0.0f || rate == irSampleRate)
        return nullptr;

    const juce::ScopedLock lock (irsByRateLock);

    for (auto it = irsByRate.begin(); it != irsByRate.end();)
        it = it->second.expired() ? irsByRate.erase (it) : std::next (it);

    if (auto found = irsByRate.find (rate); found != irsByRate.end())
        if (auto shared = found->second.lock())
            return shared;

    auto set = std::make_shared<IRsAtRate>();
    set->sampleRate = rate;
    set->buffers.resize (irs.size());

    // Scaled by the ratio of the rates: at a higher rate more taps of the same height add up, and
    // the wet level would rise with it.
    const dsp::SincResampler resampler (irSampleRate, rate);
    const float gain = irSampleRate / rate;
    runInParallel ((int) irs.size(), [&] (int i) {
        set->buffers[(size_t) i] = resampler.process (irs[(size_t) i].buffer, gain);
    });

    irsByRate[rate] = set;
    return set;
}

int EngineGlobal::sumActiveVoicesAfterKill (bool sleepPerProcessor)
{
    const juce::ScopedLock lock (processorsLock);
    int sum = 0;
    for (auto* processor : processors)
    {
        processor->killAllVoices();
        sum += processor->getNumberOfActiveVoices();
        if (sleepPerProcessor)
            juce::Thread::sleep (100);
    }
    return sum;
}

void EngineGlobal::rebuildRankwaves()
{
    for (auto* rank : rankwaves)
        rank->retunePipes (scale, tuningFrequency);

    const auto start = juce::Time::getMillisecondCounter();
    int sum = sumActiveVoicesAfterKill (false);
    juce::Thread::sleep (100);

    while (sum > 0 && juce::Time::getMillisecondCounter() - start < (juce::uint32) voiceWaitLimitMs)
        sum = sumActiveVoicesAfterKill (true);

    {
        // At the rate of the latest preparation, which another thread may be making right now.
        const juce::ScopedLock lock (updateLock);
        generatePipes();
    }

    // Pipes still played when the wait gave up stay silent for new notes until they are free.
    if (hasPipesToGenerate())
        startTimer (500);
}

bool EngineGlobal::hasPipesToGenerate() const
{
    for (auto* rank : rankwaves)
        for (auto* pipe : rank->pipes)
            if (pipe->needsGenerating())
                return true;
    return false;
}

void EngineGlobal::timerCallback()
{
    if (! hasPipesToGenerate())
    {
        stopTimer();
        return;
    }

    // Another instance's preparation already generates them.
    const juce::ScopedTryLock busy (updateLock);
    if (busy.isLocked())
        generatePipes();
}

} // namespace calvor

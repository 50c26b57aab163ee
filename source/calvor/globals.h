#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>
#include <juce_events/juce_events.h>

#include "calvor/addsynth.h"
#include "calvor/math.h"
#include "calvor/rankwave.h"
#include "calvor/scale.h"

#include <map>
#include <memory>
#include <vector>

namespace juce
{
class AudioProcessor;
}

namespace calvor
{

/** Any thread. The organ configuration file: "organ_config.json" in the working directory when
    that file exists there, else in the folder "Calvor" under the user's documents, whether or not
    it exists. Computed afresh at every call. */
juce::File getCustomOrganConfigFile();

/**
    The process-wide store of stop definitions, each known by a unique name: the user's files
    (from the organ configuration's folder and its subfolders) first, then the embedded ones.
    The first definition of a name wins.

    Built once, under the singleton holder's lock, by the first `getInstance()`; read-only
    afterwards, so any thread may read it without a lock. Deleted in the framework's shutdown
    pass; a later `getInstance()` builds and loads it afresh.
*/
class Model : public juce::DeletedAtShutdown
{
public:
    Model();
    ~Model() override;

    /** Construction only: the user's stop definition files. */
    void loadExternalPipes();
    /** Construction only: the embedded stop definitions, in resource-table order. */
    void loadEmbeddedPipes();
    /** Construction only: takes ownership; a second definition of a name is dropped. */
    void addSynth (std::unique_ptr<Addsynth>&& synth);

    /** Any thread: the names in load order. */
    juce::StringArray getStopNames() const;
    /** Any thread: the definition of exactly that name (case-sensitive), or null. */
    Addsynth* getStopByName (const juce::String& name) const;

    juce::OwnedArray<Addsynth> synths;
    std::map<juce::String, Addsynth*> synthsByName;

    JUCE_DECLARE_SINGLETON (Model, false)

private:
    JUCE_DECLARE_NON_COPYABLE (Model)
};

class Engine;

/** The process-wide impulse responses at one host rate, in the order of `EngineGlobal::irs`. */
struct IRsAtRate
{
    float sampleRate = 0.0f;
    std::vector<juce::AudioBuffer<float>> buffers;
};

/**
    The state every processor instance of a process shares: the tuning settings with their file,
    one rank per stop definition, the decoded impulse responses and the registered processors.

    Created by the first `getInstance()` under the holder's lock; deleted in the framework's
    shutdown pass (saving the settings), after which a later `getInstance()` builds it afresh.
*/
class EngineGlobal : public juce::DeletedAtShutdown, private juce::Timer
{
public:
    /** What a processor offers to the process-wide state. */
    class ProcessorProxy
    {
    public:
        virtual ~ProcessorProxy() = default;
        /** Any thread: both live as long as the proxy is registered. */
        virtual juce::AudioProcessor* getAudioProcessor() = 0;
        virtual Engine& getEngine() = 0;
        /** Any thread: asks for every voice to end; served after the processor's next block. */
        virtual void killAllVoices() = 0;
        /** Any thread, lock-free. */
        virtual int getNumberOfActiveVoices() = 0;
    };

    struct IR
    {
        juce::String name;
        const void* data = nullptr;
        size_t size = 0;
        float gain = 1.0f;
        bool zeroDelay = true;
        juce::AudioBuffer<float> buffer;
    };

    /** The shortest impulse response handed to the reverb, in samples; shorter ones are padded. */
    static constexpr int minimumIRLength = 4096;
    /** The rate the embedded impulse responses are stored at. */
    static constexpr float irSampleRate = math::internalSampleRate;
    /** How long a tuning change waits for the voices of every instance to end. */
    static constexpr int voiceWaitLimitMs = 2500;

    EngineGlobal();
    ~EngineGlobal() override;

    /** Construction only, in this order: the ranks are tuned from the settings. */
    void loadSettings();
    void loadRankwaves();
    void loadIRs();

    /** Message thread (or the shutdown pass): writes both keys and saves the file at once, on
        the calling thread. Starts no timer and posts no message, so it is safe in the
        framework's shutdown pass. */
    void saveSettings();

    /** Any thread; each processor at most once. */
    void registerProcessorProxy (ProcessorProxy* processor);
    /** Any thread. */
    void unregisterProcessorProxy (ProcessorProxy* processor);

    /** Any thread, lock-free after construction: the rank of exactly that stop definition name. */
    Rankwave* getStopByName (const juce::String& name) const;
    juce::StringArray getAllStopNames() const;

    /** Host's preparation thread or the message thread: has every rank generate the pipes that
        need it, on threads started for the call (one per core, the caller among them), and waits
        until all of them are joined. Two calls never overlap. Throws nothing: a pipe that could
        not be generated stays silent (see `hasPipesToGenerate`). */
    void updateStops (float rate);

    /** Host's preparation thread, never the audio thread: every impulse response of `irs`
        resampled to `rate` and multiplied by irSampleRate / rate, so that the reverb keeps its
        decay and its wet level at any host rate. Null at irSampleRate (and for a rate that is not
        finite and positive), where `irs` serves as stored. One set per rate is made and shared
        by every caller while any of them holds it; it is freed with its last holder. Calls are
        serialised: a second caller waits for the set under way and shares it. */
    std::shared_ptr<const IRsAtRate> getIRsAtRate (float rate);

    /** Message thread: retunes every rank to `scale` and `tuningFrequency`, silences every
        registered processor (waiting at most `voiceWaitLimitMs`) and regenerates. */
    void rebuildRankwaves();

    /** Changed and walked under `processorsLock`, from any thread. */
    juce::Array<ProcessorProxy*> processors;
    juce::CriticalSection processorsLock;
    /** Built at construction and never changed after: any thread reads them without a lock. */
    juce::OwnedArray<Rankwave> rankwaves;
    juce::HashMap<juce::String, Rankwave*> rankwavesByName { 101 };
    std::vector<IR> irs;
    /** The rate the pipes were last generated at; written by `updateStops` and read only while
        holding `updateLock`. */
    float sampleRate = math::internalSampleRate;
    /** The tuning: read from the settings at construction, then written and read on the message
        thread only (the tuning panel, `rebuildRankwaves`, `saveSettings`). The audio thread
        never reads it: the pipes carry their frequencies. */
    Scale scale { Scale::EqualTempered };
    float tuningFrequency = 440.0f;
    /** Message thread and the shutdown pass. */
    juce::ApplicationProperties properties;

    /** The application name the settings file is named after. */
    static juce::String getApplicationName();

    /** Any thread. Whether the framework's reader may be given a settings file: no file at all,
        or a regular file of a sane size whose elements nest within bounds. A named pipe, a link
        to a device, a huge file or a deeply nested one is not read. */
    static bool isSettingsFileSafeToRead (const juce::File& file);

    JUCE_DECLARE_SINGLETON (EngineGlobal, false)

    /** Any thread: some pipe still waits for generation (skipped while a voice played it). */
    bool hasPipesToGenerate() const;

private:
    int sumActiveVoicesAfterKill (bool sleepPerProcessor);
    /** Has every rank generate the pipes that need it at `sampleRate`; one that fails stays
        marked for generation, and nothing is thrown. `updateLock` held. */
    void generatePipes();
    /** Message thread: generates pipes that a tuning change had to skip, once they are free. */
    void timerCallback() override;

    juce::CriticalSection updateLock;
    std::map<float, std::weak_ptr<const IRsAtRate>> irsByRate;
    juce::CriticalSection irsByRateLock;

    JUCE_DECLARE_NON_COPYABLE (EngineGlobal)
};

} // namespace calvor

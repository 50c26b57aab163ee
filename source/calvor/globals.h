#pragma once

#include <juce_core/juce_core.h>
#include <juce_events/juce_events.h>

#include "calvor/addsynth.h"

#include <map>
#include <memory>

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

} // namespace calvor

#include "calvor/globals.h"

#include <BinaryData.h>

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
        if (! candidate)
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
            synth->fromVar (juce::JSON::parse (juce::String::fromUTF8 (data, size)));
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

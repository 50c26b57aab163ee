#include "calvor/sequencer.h"
#include "calvor/json.h"

#include "calvor/division.h"
#include "calvor/engine.h"
#include "calvor/math.h"

#include <algorithm>

namespace calvor
{

namespace
{
juce::var toVar (const std::vector<bool>& flags)
{
    juce::Array<juce::var> values;
    for (bool flag : flags)
        values.add (flag);
    return values;
}

/** Takes the flags from an array of the same, non-zero length; returns whether it did. */
bool fromVar (std::vector<bool>& flags, const juce::var& value)
{
    const auto* values = value.getArray();
    if (values == nullptr || values->isEmpty() || (size_t) values->size() != flags.size())
        return false;
    for (size_t i = 0; i < flags.size(); ++i)
        flags[i] = (bool) values->getReference ((int) i);
    return true;
}
} // namespace

juce::var Sequencer::DivisionState::getPersistentState() const
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("stops", toVar (stops));
    object->setProperty ("tremulant", tremulant);
    object->setProperty ("links", toVar (links));
    return juce::var (object);
}

void Sequencer::DivisionState::setPersistentState (const juce::var& value)
{
    if (! json::isObject (value))
        return;
    fromVar (stops, value["stops"]);
    tremulant = (bool) value["tremulant"];
    fromVar (links, value["links"]);
}

juce::var Sequencer::OrganState::getPersistentState() const
{
    juce::Array<juce::var> values;
    for (const auto& division : divisions)
        values.add (division.getPersistentState());

    auto* object = new juce::DynamicObject();
    object->setProperty ("divisions", values);
    return juce::var (object);
}

void Sequencer::OrganState::setPersistentState (const juce::var& value)
{
    if (! json::isObject (value))
        return;
    const auto* values = value["divisions"].getArray();
    if (values == nullptr || values->isEmpty() || (size_t) values->size() != divisions.size())
        return;
    for (size_t j = 0; j < divisions.size(); ++j)
        divisions[j].setPersistentState (values->getReference ((int) j));
}

//==============================================================================
Sequencer::Sequencer (Engine& e, int numSteps)
    : engine (e),
      steps ((size_t) juce::jmax (0, numSteps))
{
    initFromEngine();
}

void Sequencer::initFromEngine()
{
    const int numDivisions = engine.getNumDivisions();
    for (auto& step : steps)
    {
        step.divisions.resize ((size_t) numDivisions);
        for (int j = 0; j < numDivisions; ++j)
        {
            auto* division = engine.getDivision (j);
            step.divisions[(size_t) j].stops.resize ((size_t) division->getStopsCount(), false);
            step.divisions[(size_t) j].links.resize ((size_t) division->getLinksCount(), false);
        }
    }
}

void Sequencer::captureState (OrganState& step) const
{
    for (size_t j = 0; j < step.divisions.size(); ++j)
    {
        auto* division = engine.getDivision ((int) j);
        auto& state = step.divisions[j];
        for (size_t k = 0; k < state.stops.size(); ++k)
            state.stops[k] = division->isStopEnabled ((int) k);
        state.tremulant = division->tremulantEnabled.load();
        for (size_t k = 0; k < state.links.size(); ++k)
            state.links[k] = division->isLinkEnabled ((int) k);
    }
}

void Sequencer::recallState (const OrganState& step)
{
    for (size_t j = 0; j < step.divisions.size(); ++j)
    {
        auto* division = engine.getDivision ((int) j);
        const auto& state = step.divisions[j];
        for (size_t k = 0; k < state.stops.size(); ++k)
            division->enableStop ((int) k, state.stops[k]);
        division->setTremulantEnabled (state.tremulant);
        for (size_t k = 0; k < state.links.size(); ++k)
            division->enableLink ((int) k, state.links[k]);
    }
}

void Sequencer::setStep (int index, bool capture)
{
    if (! juce::isPositiveAndBelow (index, getNumSteps()))
        return;

    const juce::SpinLock::ScopedLockType scoped (lock);
    if (capture)
    {
        captureState (steps[(size_t) currentStep.load()]);
        dirty = false;
    }
    currentStep = index;
    recallState (steps[(size_t) index]);
    dirty = false;
}

void Sequencer::captureStateToStep (int index)
{
    if (! juce::isPositiveAndBelow (index, getNumSteps()))
        return;

    const juce::SpinLock::ScopedLockType scoped (lock);
    captureState (steps[(size_t) index]);
    currentStep = index;
    dirty = false;
}

void Sequencer::captureCurrentStep()
{
    const juce::SpinLock::ScopedLockType scoped (lock);
    captureState (steps[(size_t) currentStep.load()]);
    dirty = false;
}

void Sequencer::stepBackward()
{
    const juce::SpinLock::ScopedLockType scoped (lock);
    const int current = currentStep.load();
    if (current <= 0)
        return;
    captureState (steps[(size_t) current]);
    dirty = false;
    currentStep = current - 1;
    recallState (steps[(size_t) current - 1]);
    dirty = false;
}

void Sequencer::stepForward()
{
    const juce::SpinLock::ScopedLockType scoped (lock);
    const int current = currentStep.load();
    if (current >= getNumSteps() - 1)
        return;
    captureState (steps[(size_t) current]);
    dirty = false;
    currentStep = current + 1;
    recallState (steps[(size_t) current + 1]);
    dirty = false;
}

std::vector<Sequencer::OrganState> Sequencer::makeEmptySteps() const
{
    // The shape of the steps never changes after construction, so their sizes are read without
    // the lock.
    std::vector<OrganState> copy (steps.size());
    for (size_t j = 0; j < steps.size(); ++j)
    {
        copy[j].divisions.resize (steps[j].divisions.size());
        for (size_t d = 0; d < steps[j].divisions.size(); ++d)
        {
            copy[j].divisions[d].stops.resize (steps[j].divisions[d].stops.size());
            copy[j].divisions[d].links.resize (steps[j].divisions[d].links.size());
        }
    }
    return copy;
}

juce::var Sequencer::getPersistentState() const
{
    // Only the flags are copied under the lock (into storage sized beforehand, so nothing is
    // allocated there); the text is built afterwards, so that a host saving its project never
    // holds up a program change or key switch on the audio thread.
    auto copy = makeEmptySteps();
    int step = 0;
    bool wasDirty = true;
    {
        const juce::SpinLock::ScopedLockType scoped (lock);
        for (size_t j = 0; j < steps.size(); ++j)
        {
            for (size_t d = 0; d < steps[j].divisions.size(); ++d)
            {
                const auto& from = steps[j].divisions[d];
                auto& to = copy[j].divisions[d];
                std::copy (from.stops.begin(), from.stops.end(), to.stops.begin());
                to.tremulant = from.tremulant;
                std::copy (from.links.begin(), from.links.end(), to.links.begin());
            }
        }
        step = currentStep.load();
        wasDirty = dirty.load();
    }

    juce::Array<juce::var> values;
    for (const auto& s : copy)
        values.add (s.getPersistentState());

    auto* object = new juce::DynamicObject();
    object->setProperty ("steps", values);
    object->setProperty ("current_step", step);
    object->setProperty ("dirty", wasDirty);
    return juce::var (object);
}

void Sequencer::setPersistentState (const juce::var& value)
{
    if (! json::isObject (value))
        return;

    // The saved state is read into a copy first, marking which parts it gives: under the lock
    // only those flags are stored, the rest staying as the other threads left them.
    struct Given
    {
        bool entry = false, stops = false, links = false;
    };
    auto incoming = makeEmptySteps();
    std::vector<std::vector<Given>> given (steps.size());

    if (const auto* values = value["steps"].getArray(); values != nullptr && ! values->isEmpty() && (size_t) values->size() == steps.size())
    {
        for (size_t j = 0; j < steps.size(); ++j)
        {
            const auto& stepValue = values->getReference ((int) j);
            const auto* divisionValues = json::isObject (stepValue) ? stepValue["divisions"].getArray() : nullptr;
            auto& divisions = incoming[j].divisions;
            if (divisionValues == nullptr || divisionValues->isEmpty() || (size_t) divisionValues->size() != divisions.size())
                continue;

            given[j].resize (divisions.size());
            for (size_t d = 0; d < divisions.size(); ++d)
            {
                const auto& entry = divisionValues->getReference ((int) d);
                if (! json::isObject (entry))
                    continue;
                given[j][d].entry = true;
                given[j][d].stops = fromVar (divisions[d].stops, entry["stops"]);
                divisions[d].tremulant = (bool) entry["tremulant"];
                given[j][d].links = fromVar (divisions[d].links, entry["links"]);
            }
        }
    }

    const int index = json::toInt (value["current_step"]);
    const auto dirtyValue = value["dirty"];
    const bool newDirty = dirtyValue.isBool() ? (bool) dirtyValue : true;

    const juce::SpinLock::ScopedLockType scoped (lock);
    for (size_t j = 0; j < steps.size(); ++j)
    {
        for (size_t d = 0; d < given[j].size(); ++d)
        {
            if (! given[j][d].entry)
                continue;
            const auto& from = incoming[j].divisions[d];
            auto& to = steps[j].divisions[d];
            if (given[j][d].stops)
                std::copy (from.stops.begin(), from.stops.end(), to.stops.begin());
            to.tremulant = from.tremulant;
            if (given[j][d].links)
                std::copy (from.links.begin(), from.links.end(), to.links.begin());
        }
    }

    if (juce::isPositiveAndBelow (index, getNumSteps()))
    {
        currentStep = index;
        recallState (steps[(size_t) index]);
    }

    dirty = newDirty;
}

} // namespace calvor

#include "calvor/sequencer.h"
#include "calvor/json.h"

#include "calvor/division.h"
#include "calvor/engine.h"
#include "calvor/math.h"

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

void fromVar (std::vector<bool>& flags, const juce::var& value)
{
    const auto* values = value.getArray();
    if (values == nullptr || values->isEmpty() || (size_t) values->size() != flags.size())
        return;
    for (size_t i = 0; i < flags.size(); ++i)
        flags[i] = (bool) values->getReference ((int) i);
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

juce::var Sequencer::getPersistentState() const
{
    const juce::SpinLock::ScopedLockType scoped (lock);
    juce::Array<juce::var> values;
    for (const auto& step : steps)
        values.add (step.getPersistentState());

    auto* object = new juce::DynamicObject();
    object->setProperty ("steps", values);
    object->setProperty ("current_step", currentStep.load());
    object->setProperty ("dirty", dirty.load());
    return juce::var (object);
}

void Sequencer::setPersistentState (const juce::var& value)
{
    if (! json::isObject (value))
        return;

    const juce::SpinLock::ScopedLockType scoped (lock);
    if (const auto* values = value["steps"].getArray(); values != nullptr && ! values->isEmpty() && (size_t) values->size() == steps.size())
        for (size_t j = 0; j < steps.size(); ++j)
            steps[j].setPersistentState (values->getReference ((int) j));

    const int index = json::toInt (value["current_step"]);
    if (juce::isPositiveAndBelow (index, getNumSteps()))
    {
        currentStep = index;
        recallState (steps[(size_t) index]);
    }

    const auto dirtyValue = value["dirty"];
    dirty = dirtyValue.isBool() ? (bool) dirtyValue : true;
}

} // namespace calvor

/*
 * Keeps a fixed number of registration steps. Each step is an OrganState holding per-division
 * stop, tremulant and link flags, sized from the engine at construction. Moving to another step
 * first captures the engine's registration into the step being left, then recalls the target step
 * into the engine. The steps, currentStep and dirty change under one spin lock. Saved state is
 * turned into juce::var text, and back, outside the lock; only the flag copies run inside it.
 */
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
// Flags become bool values in order; an empty vector gives an empty array.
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
    // On a length mismatch the flags stay as they were, and the caller learns it through the false
    // return.
    const auto* values = json::arrayOfSize (value, flags.size());
    if (values == nullptr)
        return false;
    for (size_t i = 0; i < flags.size(); ++i)
        flags[i] = json::toBool (values->getReference ((int) i));
    return true;
}

/** The parts of a division's saved state that were there to restore. */
struct Given
{
    // entry: the value was an object, so its tremulant was read; stops and links: their arrays had
    // the expected length.
    bool entry = false, stops = false, links = false;
};

Given readDivisionState (Sequencer::DivisionState& state, const juce::var& value)
{
    Given given;
    if (! json::isObject (value))
        return given;
    given.entry = true;
    given.stops = fromVar (state.stops, value["stops"]);
    // Read whenever the entry is an object, with no length check, which is why copyFlags copies it
    // on entry alone.
    state.tremulant = json::toBool (value["tremulant"]);
    given.links = fromVar (state.links, value["links"]);
    return given;
}

/** Copies the given parts into a state of the same shape; allocates nothing, so it may run under
    the sequencer's lock. */
void copyFlags (const Sequencer::DivisionState& from, Sequencer::DivisionState& to, Given given)
{
    if (! given.entry)
        return;
    if (given.stops)
        std::copy (from.stops.begin(), from.stops.end(), to.stops.begin());
    to.tremulant = from.tremulant;
    if (given.links)
        std::copy (from.links.begin(), from.links.end(), to.links.begin());
}

// Used when copying a live state, where every part is present.
constexpr Given everything { true, true, true };
} // namespace

// Produces an object of the form { "stops": [bools], "tremulant": bool, "links": [bools] }.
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
    // Parts missing from the value keep their current flags.
    readDivisionState (*this, value);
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
    // A division list of the wrong length is ignored as a whole rather than applied in part.
    if (const auto* values = json::arrayOfSize (value["divisions"], divisions.size()))
        for (size_t j = 0; j < divisions.size(); ++j)
            divisions[j].setPersistentState (values->getReference ((int) j));
}

//==============================================================================
Sequencer::Sequencer (Engine& e, int numSteps)
    : engine (e),
      steps ((size_t) juce::jmax (0, numSteps))
{
    // Every step starts with all flags off, shaped like the engine's divisions; the later copies
    // assume this shape.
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

// Division index j of the step is division j of the engine, so the two must share the same order
// and sizes.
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
        // Going through the engine's setters marks the registration changed, which the callers
        // then undo by clearing dirty.
        division->setTremulantEnabled (state.tremulant);
        for (size_t k = 0; k < state.links.size(); ++k)
            division->enableLink ((int) k, state.links[k]);
    }
}

void Sequencer::setStep (int index, bool capture)
{
    // Checked before locking; for example, -1 and numSteps are both ignored.
    if (! juce::isPositiveAndBelow (index, getNumSteps()))
        return;

    const juce::SpinLock::ScopedLockType scoped (lock);
    moveToStep (index, capture);
}

// The caller must hold the lock. Example: current step 2 and setStep (3, true): step 2 receives
// the engine's registration, then step 3 is recalled.
void Sequencer::moveToStep (int index, bool capture)
{
    if (capture)
    {
        // currentStep still names the step being left, so the capture lands there before the index
        // changes.
        captureState (steps[(size_t) currentStep.load()]);
        dirty = false;
    }
    currentStep = index;
    recallState (steps[(size_t) index]);
    // The setters recallState goes through mark the registration changed.
    dirty = false;
}

void Sequencer::captureStateToStep (int index)
{
    if (! juce::isPositiveAndBelow (index, getNumSteps()))
        return;

    const juce::SpinLock::ScopedLockType scoped (lock);
    captureState (steps[(size_t) index]);
    // The captured step becomes the current one, so its registration and the engine's now match.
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
    // At step 0 nothing happens; the steps do not wrap around.
    if (current > 0)
        moveToStep (current - 1, true);
}

void Sequencer::stepForward()
{
    const juce::SpinLock::ScopedLockType scoped (lock);
    const int current = currentStep.load();
    // At the last step nothing happens, just as stepBackward does nothing at step 0.
    if (current < getNumSteps() - 1)
        moveToStep (current + 1, true);
}

// Allocates storage in the steps' shape, with every flag false, so callers can fill it later under
// the lock without allocating.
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
            for (size_t d = 0; d < steps[j].divisions.size(); ++d)
                copyFlags (steps[j].divisions[d], copy[j].divisions[d], everything);
        step = currentStep.load();
        wasDirty = dirty.load();
    }

    // Text is built from the copy after the lock is released.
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
    auto incoming = makeEmptySteps();
    // given[j] stays empty when a step's divisions are missing or mis-sized, so the copy loop
    // below skips that step entirely.
    std::vector<std::vector<Given>> given (steps.size());
    if (const auto* stepValues = json::arrayOfSize (value["steps"], steps.size()))
    {
        for (size_t j = 0; j < steps.size(); ++j)
        {
            const auto& stepValue = stepValues->getReference ((int) j);
            auto& divisions = incoming[j].divisions;
            const auto* divisionValues =
                json::isObject (stepValue) ? json::arrayOfSize (stepValue["divisions"], divisions.size()) : nullptr;
            if (divisionValues == nullptr)
                continue;
            for (size_t d = 0; d < divisions.size(); ++d)
                given[j].push_back (readDivisionState (divisions[d], divisionValues->getReference ((int) d)));
        }
    }

    const int index = json::toInt (value["current_step"]);
    const auto dirtyValue = value["dirty"];
    // A missing or non-bool "dirty" counts as changed.
    const bool newDirty = dirtyValue.isBool() ? (bool) dirtyValue : true;

    const juce::SpinLock::ScopedLockType scoped (lock);
    for (size_t j = 0; j < steps.size(); ++j)
        for (size_t d = 0; d < given[j].size(); ++d)
            copyFlags (incoming[j].divisions[d], steps[j].divisions[d], given[j][d]);

    // An out-of-range index leaves currentStep and the engine untouched; the flags stored above
    // are still kept.
    if (juce::isPositiveAndBelow (index, getNumSteps()))
    {
        currentStep = index;
        recallState (steps[(size_t) index]);
    }

    // Set after the recall, so the saved value wins over the marking the setters made.
    dirty = newDirty;
}

} // namespace calvor

#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <vector>

namespace calvor
{

class Engine;

/**
    The organ's registration memory: a fixed number of steps, each a complete registration
    (per division: drawn stops, tremulant, engaged couplers), the current step and a flag telling
    whether the registration changed since the current step was stored or recalled.

    Any thread (audio thread on program changes and key switches, message thread from the
    editor, the host's thread for programs and state). Every store, recall and state read or
    restore runs as one unit under a spin lock held only while flags are copied (the saved
    state's JSON is built and parsed outside it), so operations from different threads never
    interleave and the audio thread never waits long.
*/
class Sequencer
{
public:
    struct DivisionState
    {
        std::vector<bool> stops;
        bool tremulant = false;
        std::vector<bool> links;

        juce::var getPersistentState() const;
        void setPersistentState (const juce::var& value);
    };

    struct OrganState
    {
        std::vector<DivisionState> divisions;

        juce::var getPersistentState() const;
        void setPersistentState (const juce::var& value);
    };

    /** The thread that builds the engine, after its divisions. */
    Sequencer (Engine& engine, int numSteps);

    /** Construction only: sizes every step to the engine's divisions, stops and couplers. */
    void initFromEngine();
    /** Neither takes the lock: callers hold it, or own the sequencer alone. */
    void captureState (OrganState& step) const;
    void recallState (const OrganState& step);

    /** Any thread, under the lock. An index outside the steps does nothing (for both operations
        below). */
    void setStep (int index, bool capture);
    void captureStateToStep (int index);
    void captureCurrentStep();
    void stepBackward();
    void stepForward();

    /** Any thread: the saved state of every step. Copies the flags under the lock and builds the
        JSON value afterwards, so the audio thread never waits for the building. */
    juce::var getPersistentState() const;
    /** Any thread: reads a saved state outside the lock, then stores the flags it gives and
        recalls its current step under the lock. */
    void setPersistentState (const juce::var& value);

    int getNumSteps() const noexcept { return (int) steps.size(); }
    int getCurrentStep() const noexcept { return currentStep.load(); }
    const OrganState& getStep (int index) const { return steps[(size_t) index]; }

    Engine& engine;
    /** Their shape is fixed at construction; their flags are written and read under the lock. */
    std::vector<OrganState> steps;
    /** Written under the lock from any thread; the editor and the processor read it lock-free. */
    std::atomic<std::int32_t> currentStep { 0 };
    /** Cleared under the lock by every store and recall; set lock-free from any thread by a
        registration change (`Engine::markRegistrationChanged`). */
    std::atomic<bool> dirty { true };

private:
    /** Optionally stores into the current step, then makes `index` current and recalls it;
        clears `dirty`. Under the lock, with an index already checked. */
    void moveToStep (int index, bool capture);

    /** Steps of the same shape with every flag cleared; allocates, so never under the lock. */
    std::vector<OrganState> makeEmptySteps() const;

    mutable juce::SpinLock lock;

    JUCE_DECLARE_NON_COPYABLE (Sequencer)
};

} // namespace calvor

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace calvor
{
class Sequencer;
}

namespace ui
{

/**
    The sequencer strip: one button per stored step, lit while that step is current and the
    registration unchanged, "<<" and ">>" to step back and forward, and "Set", which enters
    program mode: the next step button clicked stores the present registration into that step.
    Outside program mode a step button recalls its step.

    The view does not own the sequencer, which must outlive it. It learns of changes made
    elsewhere (MIDI, key switches, host programs, state restore) only through `update()`.

    Message thread only.
*/
class SequencerView : public juce::Component
{
public:
    /** Told when program mode starts and ends. Message thread only. */
    class Listener
    {
    public:
        virtual ~Listener() = default;
        virtual void onSequencerEnterProgramMode() = 0;
        virtual void onSequencerLeaveProgramMode() = 0;
    };

    explicit SequencerView (calvor::Sequencer* sequencer);
    ~SequencerView() override;

    /** Makes one step button per step of the sequencer; called once by the constructor. */
    void populateStepButtons();

    /** Lights the current step's button when the registration has not changed since that step
        was stored or recalled; every other step button goes out. */
    void update();

    /** Step clicks store until the next one; "Set", "<<" and ">>" are disabled; listeners told. */
    void enterProgramMode();
    /** Step clicks recall again; the three buttons are enabled; listeners told, also when program
        mode was not on. */
    void cancelProgramMode();

    /** A null pointer or a listener already registered is ignored. */
    void addListener (Listener* listener);
    void removeListener (Listener* listener);

    /** The width that holds every button at full size: 160 + 28 per step, in pixels. In a
        narrower view the step buttons narrow. */
    int getOptimalWidth() const;

    void resized() override;

private:
    void stepClicked (int step);

    calvor::Sequencer* sequencer;
    juce::OwnedArray<juce::TextButton> stepButtons;
    juce::TextButton setButton { "Set" };
    juce::TextButton backwardButton { "<<" };
    juce::TextButton forwardButton { ">>" };
    bool programMode = false;
    juce::ListenerList<Listener> listeners;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SequencerView)
};

} // namespace ui

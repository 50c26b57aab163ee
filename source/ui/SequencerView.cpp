// GCC 12's dangling-pointer analysis misreads juce::ListenerList::call, which links a local
// iterator into the list and unlinks it again before returning. Set before the framework's
// headers, since the warning is reported at the header's line.
#if defined(__GNUC__) && ! defined(__clang__) && __GNUC__ >= 12
#pragma GCC diagnostic ignored "-Wdangling-pointer"
#endif

#include "ui/SequencerView.h"

#include "calvor/sequencer.h"

namespace ui
{

namespace
{
const juce::Colour controlButtonColour { 70, 96, 22 };
const juce::Colour stepButtonColour { 64, 51, 51 };
const juce::Colour stepButtonOnColour { 223, 192, 54 };

// Layout in pixels. Each step takes `stepPitch`, including a 3-pixel gap, and never less than
// `minimumStepPitch`. `fixedWidth` holds "Set", the two arrows and their gaps (136), plus 12
// pixels on each side at the optimal width.
constexpr int stepPitch = 28;
constexpr int minimumStepPitch = 8;
constexpr int fixedWidth = 160;
} // namespace

SequencerView::SequencerView (calvor::Sequencer* sequencerToShow)
    : sequencer (sequencerToShow)
{
    populateStepButtons();

    setButton.onClick = [this] { enterProgramMode(); };
    // Each handler checks for a null sequencer, which the constructor accepts; the view then has
    // no step buttons and its arrows do nothing.
    backwardButton.onClick = [this] {
        if (sequencer != nullptr)
            sequencer->stepBackward();
    };
    forwardButton.onClick = [this] {
        if (sequencer != nullptr)
            sequencer->stepForward();
    };

    for (auto* button : { &setButton, &backwardButton, &forwardButton })
    {
        button->setColour (juce::TextButton::buttonColourId, controlButtonColour);
        addAndMakeVisible (button);
    }
}

SequencerView::~SequencerView() = default;

void SequencerView::populateStepButtons()
{
    const int numSteps = sequencer != nullptr ? sequencer->getNumSteps() : 0;
    const int current = sequencer != nullptr ? sequencer->currentStep.load() : -1;

    for (int step = 0; step < numSteps; ++step)
    {
        auto* button = new juce::TextButton (juce::String (step + 1));
        button->setColour (juce::TextButton::buttonColourId, stepButtonColour);
        button->setColour (juce::TextButton::buttonOnColourId, stepButtonOnColour);
        // Only the current step starts lit; `dirty` is not consulted until update() runs.
        if (step == current)
            button->setToggleState (true, juce::dontSendNotification);
        // `step` is captured by value, so each button keeps its own index.
        button->onClick = [this, step] { stepClicked (step); };
        addAndMakeVisible (button);
        stepButtons.add (button);
    }
}

void SequencerView::stepClicked (int step)
{
    if (sequencer == nullptr)
        return;

    if (programMode)
    {
        sequencer->captureStateToStep (step);
        // Storing ends program mode at once, which enables the three controls again and tells the
        // listeners.
        cancelProgramMode();
    }
    else
    {
        // Recalls the step as stored: changes since the last store or recall are dropped.
        sequencer->setStep (step, false);
    }
}

void SequencerView::update()
{
    if (sequencer == nullptr)
        return;

    const int current = sequencer->currentStep.load();
    // While `dirty` is set, no step button is lit, the current one included.
    const bool dirty = sequencer->dirty.load();

    for (int step = 0; step < stepButtons.size(); ++step)
        stepButtons.getUnchecked (step)->setToggleState (step == current && ! dirty, juce::dontSendNotification);
}

void SequencerView::enterProgramMode()
{
    programMode = true;

    for (auto* button : { &setButton, &backwardButton, &forwardButton })
        button->setEnabled (false);

    listeners.call ([] (Listener& l) { l.onSequencerEnterProgramMode(); });
}

void SequencerView::cancelProgramMode()
{
    programMode = false;

    for (auto* button : { &setButton, &backwardButton, &forwardButton })
        button->setEnabled (true);

    listeners.call ([] (Listener& l) { l.onSequencerLeaveProgramMode(); });
}

void SequencerView::addListener (Listener* listener)
{
    if (listener != nullptr)
        listeners.add (listener);
}

void SequencerView::removeListener (Listener* listener)
{
    listeners.remove (listener);
}

int SequencerView::getOptimalWidth() const
{
    return fixedWidth + stepPitch * stepButtons.size();
}

void SequencerView::resized()
{
    // Narrower than the optimal width, the step buttons narrow (down to a few pixels) so that
    // "Set", every step and ">>" stay inside the view.
    const int numSteps = stepButtons.size();
    // Example: 10 steps in a 400-pixel view give (400 − 160) / 10 = 24, inside 8..28, so the pitch
    // is 24 and x0 = (400 − 160 − 240) / 2 = 0. At 500 pixels the pitch stays 28 and x0 = 30.
    const int pitch = numSteps > 0 ? juce::jlimit (minimumStepPitch, stepPitch, (getWidth() - fixedWidth) / numSteps) : stepPitch;
    const int x0 = (getWidth() - fixedWidth - pitch * numSteps) / 2;
    // 3-pixel margins above and below; step buttons are `pitch` − 3 wide, leaving a 3-pixel gap
    // after each.
    const int height = getHeight() - 6;
    // 56 is the 50 pixels of "Set" plus a 6-pixel gap; the arrows then sit 3 and 43 pixels past
    // the last step, each 37 wide.
    const int afterSteps = x0 + 56 + pitch * numSteps;

    setButton.setBounds (x0, 3, 50, height);

    for (int step = 0; step < numSteps; ++step)
        stepButtons.getUnchecked (step)->setBounds (x0 + 56 + pitch * step, 3, pitch - 3, height);

    backwardButton.setBounds (afterSteps + 3, 3, 37, height);
    forwardButton.setBounds (afterSteps + 43, 3, 37, height);
}

} // namespace ui

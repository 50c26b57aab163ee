/*
 * Builds the organ console editor: it wires each child to the processor, its engine or a host
 * parameter, then lays the children out for any window size from 1024×600 up. populateDivisions
 * puts one DivisionView per engine division into a content component scrolled by a vertical
 * viewport. A 10 Hz timer runs refresh, which pulls meters, division and sequencer state, keyboard
 * range, key switches and the control channel from the engine. The sequencer's program-mode
 * callbacks show or hide a full-window overlay. Teardown stops the timer and closes the tuning
 * call-out before the listener and look-and-feel are detached.
 */
#include "PluginEditor.h"

#include "calvor/globals.h"
#include "ui/CustomLookAndFeel.h"
#include "ui/GlobalTuningComponent.h"
#include "ui/MidiChannelItems.h"

#include <BinaryData.h>

#include <cmath>

namespace
{
// Yields a null drawable when the embedded bytes do not parse as XML.
std::unique_ptr<juce::Drawable> makeDrawable (const char* data, int size)
{
    if (auto xml = juce::parseXML (juce::String::fromUTF8 (data, size)))
        return juce::Drawable::createFromSVG (*xml);
    return {};
}

// The bottom row and the header where the window is too narrow for their full-size layout.
constexpr int bottomMargin = 10; // from the window's sides, and between Cancel, keyboard and selectors
// It is 205 pixels: a 100-pixel label, a 5-pixel gap and a 100-pixel combo box, as laid out at the
// end of resized.
constexpr int selectorsWidth = 205; // a channel label, a gap and its selector
// When the strip cannot be centred, it keeps this gap from the window's right edge and, if it must
// narrow, from the left edge too.
constexpr int stripMargin = 5;
constexpr int panicGap = 10; // between the tuning fork and PANIC

// A monospaced, right-justified font keeps the digits of the polled values in fixed columns as
// they change.
void setValueFont (juce::Label& label)
{
    label.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 12.0f, juce::Font::plain));
    label.setJustificationType (juce::Justification::right);
    label.setColour (juce::Label::textColourId, juce::Colours::lightyellow);
}
} // namespace

CalvorAudioProcessorEditor::CalvorAudioProcessorEditor (CalvorAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      midiKeyboard (p.getEngine().getKeyboardState(), juce::KeyboardComponentBase::horizontalKeyboard),
      sequencerView (&p.getEngine().getSequencer()),
      versionLabel ({}, JucePlugin_VersionString),
      cpuLoadLabel ({}, "CPU Load:"),
      voicesLabel ({}, "Voices:"),
#if ! CALVOR_MULTIBUS
      reverbLabel ({}, "Reverb:"),
      reverbSlider (*p.getHostParameters().reverbWet, juce::Slider::LinearHorizontal, juce::Slider::NoTextBox),
#endif
      volumeLabel ({}, "Volume:"),
      volumeSlider (*p.getHostParameters().volume, juce::Slider::LinearHorizontal, juce::Slider::NoTextBox),
      levelIndicatorL (p.getEngine().getLevelMeterL(), ui::LevelIndicator::Orientation::Horizontal),
      levelIndicatorR (p.getEngine().getLevelMeterR(), ui::LevelIndicator::Orientation::Horizontal),
      tuningButton ("tuningButton", juce::DrawableButton::ImageFitted),
      panicButton ("PANIC"),
      cancelButton ("Cancel"),
      midiControlChannelLabel ({}, "Control channel"),
      midiSwellChannelLabel ({}, "Swell channel"),
      naturalKeyWidth (midiKeyboard.getKeyWidth())
{
    auto& engine = processor.getEngine();

    setLookAndFeel (&ui::CustomLookAndFeel::getInstance());
    // setSize runs resized before most children are set up; the call at the end of the constructor
    // lays them out again.
    setSize (1420, 640);
    setResizeLimits (1024, 600, 4096, 4096);

    versionLabel.setFont (juce::Font (juce::Font::getDefaultMonospacedFontName(), 10.0f, juce::Font::plain));
    versionLabel.setJustificationType (juce::Justification::right);
    addAndMakeVisible (versionLabel);
    addAndMakeVisible (cpuLoadLabel);
    setValueFont (cpuLoadValueLabel);
    addAndMakeVisible (cpuLoadValueLabel);
    addAndMakeVisible (voicesLabel);
    setValueFont (voicesValueLabel);
    addAndMakeVisible (voicesValueLabel);

#if ! CALVOR_MULTIBUS
    addAndMakeVisible (reverbLabel);
    const auto& irs = processor.getGlobal().irs;
    for (size_t i = 0; i < irs.size(); ++i)
        reverbIrComboBox.addItem (irs[i].name, (int) i + 1);
    // Selected without a change notification: one delivered later would switch back a room that
    // a state restore chose in between. An index that no entry matches selects nothing.
    reverbIrComboBox.setSelectedId (engine.getCurrentIR() + 1, juce::dontSendNotification);
    reverbIrComboBox.onChange = [this] {
        // With nothing selected, the ID is 0 and the index is -1, which the check below filters
        // out.
        const int index = reverbIrComboBox.getSelectedId() - 1;
        auto& e = processor.getEngine();
        // Reselecting the room already playing posts nothing.
        if (index >= 0 && index != e.getCurrentIR())
            e.postReverbIR (index);
    };
    addAndMakeVisible (reverbIrComboBox);
    addAndMakeVisible (reverbSlider);
#endif

    levelIndicatorL.skew = 0.5f;
    addAndMakeVisible (levelIndicatorL);
    levelIndicatorR.skew = 0.5f;
    addAndMakeVisible (levelIndicatorR);
    addAndMakeVisible (volumeLabel);
    // A skew of 0.5 gives the lower volumes more slider travel.
    volumeSlider.setSkewFactor (0.5, false);
    // The destructor clears this again before the editor's own look-and-feel is detached.
    volumeSlider.setLookAndFeel (&ui::CustomLookAndFeel::getInstance());
    addAndMakeVisible (volumeSlider);

    auto normal = makeDrawable (BinaryData::tuningfork_svg, BinaryData::tuningfork_svgSize);
    auto over = makeDrawable (BinaryData::tuningforkhover_svg, BinaryData::tuningforkhover_svgSize);
    tuningButton.setImages (normal.get(), over.get());
    tuningButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    tuningButton.onClick = [this] { showTuningPanel(); };
    addAndMakeVisible (tuningButton);

    panicButton.setColour (juce::TextButton::textColourOffId, juce::Colours::white);
    panicButton.setColour (juce::TextButton::buttonColourId, juce::Colour (204, 51, 0));
    // Only a flag is set here; processBlock sees it on the audio thread, runs allNotesOff and
    // clears it.
    panicButton.onClick = [this] { processor.allNotesOffRequested.store (true); };
    addAndMakeVisible (panicButton);

    cancelButton.setColour (juce::TextButton::buttonColourId, juce::Colour (51, 51, 51));
    cancelButton.onClick = [this] { cancelRegistration(); };
    addAndMakeVisible (cancelButton);

    // false: the viewport does not own divisionsContent, which is a member of the editor.
    viewport.setViewedComponent (&divisionsContent, false);
    // Vertical scrollbar only; division views are always laid out at the window's full width.
    viewport.setScrollBarsShown (true, false, false, false);
    addAndMakeVisible (viewport);

    populateDivisions();

    midiKeyboard.setScrollButtonsVisible (false);
    // MIDI notes 21 to 108 span the 88 piano keys, A0 to C8.
    midiKeyboard.setAvailableRange (21, 108);
    addAndMakeVisible (midiKeyboard);

    for (auto* label : { &midiControlChannelLabel, &midiSwellChannelLabel })
    {
        label->setColour (juce::Label::textColourId, juce::Colour (153, 153, 153));
        addAndMakeVisible (*label);
    }
    // Each selector is bound to one of the engine's channel atomics.
    ui::attachMidiChannelSelector (midiControlChannelComboBox, engine.midiControlChannel);
    ui::attachMidiChannelSelector (midiSwellChannelComboBox, engine.midiSwellChannel);
    addAndMakeVisible (midiControlChannelComboBox);
    addAndMakeVisible (midiSwellChannelComboBox);

    // The overlay starts hidden and sits above every child added before it.
    addChildComponent (overlay);
    // Clicking anywhere outside the strip while in program mode asks the sequencer view to leave
    // that mode.
    overlay.onClick = [this] { sequencerView.cancelProgramMode(); };
    sequencerView.addListener (this);
    // Last, so the strip lies above the overlay and stays usable in program mode.
    addAndMakeVisible (sequencerView);

    resized();
    startTimerHz (10);
}

CalvorAudioProcessorEditor::~CalvorAudioProcessorEditor()
{
    // Stopped first so that no refresh runs while the editor is being torn down.
    stopTimer();
    // A tuning panel still open must not outlive the window it points into.
    ui::GlobalTuningComponent::closeCallOut (tuningCallOut);
    sequencerView.removeListener (this);
    // No component keeps pointing to the shared look-and-feel once the editor is gone.
    volumeSlider.setLookAndFeel (nullptr);
    setLookAndFeel (nullptr);
}

void CalvorAudioProcessorEditor::populateDivisions()
{
    auto& engine = processor.getEngine();
    for (int i = 0; i < engine.getNumDivisions(); ++i)
    {
        // divisionViews owns the views; divisionsContent only displays them.
        auto* view = new ui::DivisionView (engine.getDivision (i));
        divisionsContent.addAndMakeVisible (view);
        divisionViews.add (view);
    }
}

void CalvorAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    g.setColour (juce::Colour (54, 53, 51));
    // This 30-pixel header band matches the viewport's top offset in resized.
    g.fillRect (0, 0, getWidth(), 30);
}

// Wherever they fit (from 1252 pixels wide up) the children take their full-size places: the
// keyboard centred at its natural key width, "Cancel" left of it, the channel selectors centred in
// the space right of it, the strip centred above it. Narrower, the bottom row gives way: "Cancel"
// and the selectors move to the window's sides, the keyboard narrows its keys to fill the space
// between them (every key of its range stays on screen), and the strip slides left to stay
// inside, then narrows its step buttons. PANIC moves right when it would come too close to the
// tuning fork. The division views fill the space above the strip.
void CalvorAudioProcessorEditor::resized()
{
    const int w = getWidth(), h = getHeight();

    overlay.setBounds (0, 0, w, h);
    versionLabel.setBounds (w - 60, h - 20, 55, 20);
    cpuLoadLabel.setBounds (5, 5, 70, 20);
    cpuLoadValueLabel.setBounds (cpuLoadLabel.getRight() + 5, 5, 36, 20);
    voicesLabel.setBounds (150, 5, 56, 20);
    voicesValueLabel.setBounds (voicesLabel.getRight() + 5, 5, 30, 20);
#if CALVOR_MULTIBUS
    volumeLabel.setBounds (voicesValueLabel.getRight() + 430, 5, 60, 20);
#else
    reverbLabel.setBounds (voicesValueLabel.getRight() + 40, 5, 60, 20);
    reverbIrComboBox.setBounds (reverbLabel.getRight() + 5, 5, 220, 20);
    reverbSlider.setBounds (reverbIrComboBox.getRight() + 5, 5, 100, 20);
    volumeLabel.setBounds (reverbSlider.getRight() + 40, 5, 60, 20);
#endif
    volumeSlider.setBounds (volumeLabel.getRight() + 5, 5, 100, 20);
    const auto volume = volumeSlider.getBounds();
    levelIndicatorL.setBounds (volume.getX() + 5, volume.getY() + 2, volume.getWidth() - 10, 2);
    levelIndicatorR.setBounds (volume.getX() + 5, volume.getBottom() - 4, volume.getWidth() - 10, 2);
    tuningButton.setBounds (volume.getRight() + 40, 3, 24, 24);
    // PANIC sits 90 pixels from the right edge unless that comes within 10 pixels of the fork. In
    // the stereo build the fork ends at x = 940, so at w = 1024 PANIC goes to 950 instead of 934.
    panicButton.setBounds (juce::jmax (w - 90, tuningButton.getRight() + panicGap), 5, 50, 20);

    // The bottom row at full size, kept when it fits.
    midiKeyboard.setKeyWidth (naturalKeyWidth);
    int keyboardWidth = juce::jmin (w, (int) midiKeyboard.getTotalKeyboardWidth());
    int keyboardX = (w - keyboardWidth) / 2;
    // Negative when the keyboard leaves less than 120 pixels on its left, which forces the narrow
    // layout below.
    int cancelX = (keyboardX - 120) / 2;
    // Centres a 200-pixel block in the space right of the keyboard. When that space is under 200
    // pixels, the block overlaps the keyboard, which the next check catches.
    int selectorsX = keyboardX + keyboardWidth + (w - keyboardX - keyboardWidth - 200) / 2;

    if (cancelX < 0 || selectorsX < keyboardX + keyboardWidth || selectorsX + selectorsWidth > w)
    {
        selectorsX = w - bottomMargin - selectorsWidth;
        // The left limit is 80: the margin, Cancel's 60 pixels, then the margin again.
        const int left = bottomMargin + 60 + bottomMargin;
        const int right = selectorsX - bottomMargin;
        // The number of white-key widths the keyboard spans at its natural key width.
        const float whiteKeys = midiKeyboard.getTotalKeyboardWidth() / naturalKeyWidth;
        // Whole pixels keep the keys' edges sharp.
        midiKeyboard.setKeyWidth (juce::jlimit (1.0f, naturalKeyWidth, std::floor ((float) (right - left) / whiteKeys)));
        keyboardWidth = juce::jmin (juce::jmax (0, right - left), (int) midiKeyboard.getTotalKeyboardWidth());
        // Centred when the keyboard fits, otherwise pushed into [left, right - width]. The jmax
        // keeps that range valid when the keyboard is wider than the span.
        keyboardX = juce::jlimit (left, juce::jmax (left, right - keyboardWidth), (w - keyboardWidth) / 2);
        // Cancel is centred in the space left of the keyboard, but never closer than the margin to
        // the window's edge.
        cancelX = juce::jmax (bottomMargin, (keyboardX - 120) / 2);
    }

    midiKeyboard.setBounds (keyboardX, h - 70, keyboardWidth, 70);
    cancelButton.setBounds (cancelX, h - 60, 60, 35);
    midiControlChannelLabel.setBounds (selectorsX, midiKeyboard.getY(), 100, 20);
    midiControlChannelComboBox.setBounds (midiControlChannelLabel.getRight() + 5, midiControlChannelLabel.getY(), 100, 20);
    midiSwellChannelLabel.setBounds (selectorsX, midiControlChannelLabel.getBottom() + 5, 100, 20);
    midiSwellChannelComboBox.setBounds (midiSwellChannelLabel.getRight() + 5, midiSwellChannelLabel.getY(), 100, 20);

    const int optimalStripWidth = sequencerView.getOptimalWidth();
    int stripWidth = optimalStripWidth;
    // Centred, then shifted 25 pixels right. For example, w = 1420 with an optimal width of 1000
    // gives x = 235.
    int stripX = (int) ((float) (w - stripWidth) * 0.5f + 25.0f);
    if (stripX < 0 || stripX + stripWidth > w)
    {
        // Too wide to centre: the strip is right-aligned with a margin and shrunk only if even
        // that does not fit, never below zero width.
        stripWidth = juce::jmax (0, juce::jmin (optimalStripWidth, w - 2 * stripMargin));
        stripX = juce::jmax (0, w - stripMargin - stripWidth);
    }
    // The strip is 26 pixels tall with its bottom 6 pixels above the keyboard.
    sequencerView.setBounds (stripX, midiKeyboard.getY() - 32, stripWidth, 26);

    int y = 0;
    for (auto* view : divisionViews)
    {
        // Each view's height is computed for the full window width. Their sum becomes the content
        // height the viewport scrolls.
        const int height = view->getEstimatedHeightForWidth (w);
        view->setBounds (0, y, w, height);
        y += height;
    }
    divisionsContent.setBounds (0, 0, w, y);
    // Down to the strip, which would otherwise hide the last pixels of the divisions.
    viewport.setBounds (0, 30, w, juce::jmax (0, sequencerView.getY() - 30));
}

//==============================================================================
void CalvorAudioProcessorEditor::refresh()
{
    updateMeters();
    updateDivisionViews();
    updateSequencerView();
    updateMidiKeyboardRange();
    updateMidiKeyboardKeySwitches();
    updateMidiControlChannel();
}

void CalvorAudioProcessorEditor::updateMeters()
{
    // cpuLoad is a fraction from 0 to 1, shown as a truncated percentage: 0.237 shows "23%".
    cpuLoadValueLabel.setText (juce::String ((int) (processor.cpuLoad.load() * 100.0f)) + "%", juce::dontSendNotification);
    voicesValueLabel.setText (juce::String (processor.getNumberOfActiveVoices()), juce::dontSendNotification);
}

void CalvorAudioProcessorEditor::updateDivisionViews()
{
    for (auto* view : divisionViews)
        view->update();
}

void CalvorAudioProcessorEditor::updateSequencerView()
{
    sequencerView.update();
}

void CalvorAudioProcessorEditor::updateMidiKeyboardRange()
{
    const auto [low, high] = processor.getEngine().getMidiKeyboardRange();
    // A negative bound from the engine is passed to the keyboard as the range 0 to 0.
    if (low < 0 || high < 0)
        midiKeyboard.setPlayableRange (0, 0);
    else
        midiKeyboard.setPlayableRange (low, high);
}

void CalvorAudioProcessorEditor::updateMidiKeyboardKeySwitches()
{
    midiKeyboard.setKeySwitches (processor.getEngine().getKeySwitches());
}

void CalvorAudioProcessorEditor::updateMidiControlChannel()
{
    ui::showMidiChannel (midiControlChannelComboBox, processor.getEngine().midiControlChannel.load());
}

//==============================================================================
void CalvorAudioProcessorEditor::onSequencerEnterProgramMode()
{
    // The overlay covers the whole window; only the strip, added after it, stays above it.
    overlay.setVisible (true);
}

void CalvorAudioProcessorEditor::onSequencerLeaveProgramMode()
{
    overlay.setVisible (false);
}

void CalvorAudioProcessorEditor::cancelRegistration()
{
    for (auto* view : divisionViews)
    {
        // Cancel clears stops, couplers and tremulant on every division.
        view->cancelAllStops();
        view->cancelAllLinks();
        view->cancelTremulant();
    }
}

void CalvorAudioProcessorEditor::showTuningPanel()
{
    // The SafePointer becomes null once the call-out closes, so the destructor only closes a panel
    // that is still open.
    tuningCallOut = ui::GlobalTuningComponent::launch (tuningButton.getBounds(), this, processor.getGlobal());
}

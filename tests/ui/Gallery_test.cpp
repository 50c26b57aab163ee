#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "support/uidriver.h"
#include "ui/CustomLookAndFeel.h"
#include "ui/DivisionView.h"

#include <memory>
#include <utility>

// Pictures of the console's pieces as they are drawn, written into the build tree (gallery/) so
// anyone can look at them: a knob in each state, a control panel, every division view of the
// default organ at the smallest and the initial window width, and the whole window at both sizes.

namespace
{

juce::File galleryFolder()
{
    juce::File folder (CALVOR_GALLERY_DIR);
    folder.createDirectory();
    return folder;
}

void save (juce::Component& component, const juce::String& name)
{
    // On the window's background, as the editor shows them.
    juce::Image image (juce::Image::RGB, component.getWidth(), component.getHeight(), true);
    {
        juce::Graphics g (image);
        g.fillAll (ui::CustomLookAndFeel::getInstance().findColour (juce::ResizableWindow::backgroundColourId));
        component.paintEntireComponent (g, true);
    }
    auto file = galleryFolder().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream stream (file);
    ASSERT_TRUE (stream.openedOk());
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
}

TEST (Gallery, WritesTheConsolePieces)
{
    CalvorAudioProcessor processor;
    auto& engine = processor.getEngine();
    juce::Component root; // carries the look and feel, as the editor does
    root.setLookAndFeel (&ui::CustomLookAndFeel::getInstance());

    auto* great = engine.getDivisionByName ("Manual I");
    ASSERT_NE (great, nullptr);
    great->enableStop (1, true); // Open Diapason 8
    great->enableStop (11, true); // Trumpet 8, a reed

    struct Knob
    {
        int stop;
        bool highlighted, down;
        const char* name;
    };
    for (auto knob : { Knob { 0, false, false, "knob-pushed-in" }, Knob { 1, false, false, "knob-drawn" },
             Knob { 10, false, false, "knob-reed-pushed-in" }, Knob { 11, false, false, "knob-reed-drawn" },
             Knob { 1, true, false, "knob-drawn-hovered" }, Knob { 1, false, true, "knob-drawn-pressed" } })
    {
        ui::StopButton button (*great, knob.stop);
        button.setSize (86, 86);
        juce::Image image (juce::Image::RGB, 86, 86, true);
        {
            juce::Graphics g (image);
            g.fillAll (juce::Colour (0xFF312F2F));
            button.paintButton (g, knob.highlighted, knob.down);
        }
        auto file = galleryFolder().getChildFile (juce::String (knob.name) + ".png");
        file.deleteFile();
        juce::FileOutputStream stream (file);
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, stream));
    }

    auto* swell = engine.getDivision (0);
    swell->setTremulantEnabled (true);
    swell->levelMeterL.peak.store (0.3f);
    swell->levelMeterR.peak.store (0.6f);
    ui::DivisionControlPanel panel (swell);
    root.addAndMakeVisible (panel);
    panel.setSize (130, 121);
    calvor::test::UiDriver::runFor (150); // the fader and the bars take their values
    save (panel, "control-panel");
    root.removeChildComponent (&panel);

    engine.getDivision (3)->enableLink (0, true);
    for (int width : { 1024, 1420 })
        for (int i = 0; i < engine.getNumDivisions(); ++i)
        {
            ui::DivisionView view (engine.getDivision (i));
            root.addAndMakeVisible (view);
            view.setSize (width, view.getEstimatedHeightForWidth (width));
            calvor::test::UiDriver::runFor (60);
            save (view, "division-" + juce::String (i) + "-" + juce::String (width));
            root.removeChildComponent (&view);
        }

    root.setLookAndFeel (nullptr);

    // The whole window at its smallest and its initial size, with a stop drawn, a coupler on and
    // step 5 current.
    engine.getSequencer().captureStateToStep (4);
    engine.getSequencer().setStep (4, false);
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditor());
        ASSERT_NE (editor, nullptr);
        for (auto [width, height] : { std::pair { 1024, 600 }, std::pair { 1420, 640 } })
        {
            editor->setSize (width, height);
            calvor::test::UiDriver::runFor (150);
            save (*editor, "window-" + juce::String (width) + "x" + juce::String (height));
        }
    }

    EXPECT_EQ (galleryFolder().getNumberOfChildFiles (juce::File::findFiles, "*.png"), 6 + 1 + 8 + 2);
}

} // namespace

#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace calvor
{
class EngineGlobal;
}

namespace ui
{

/**
    The tuning panel: the pitch of A and the temperament, shared by every instance in the
    process. It shows the process-wide tuning in force when it is made; nothing changes until
    "OK", and then only when a value differs (see `launch`). The process-wide state is the one
    the opener hands it (the processor's), which must outlive the panel.

    Message thread only.
*/
class GlobalTuningComponent : public juce::Component
{
public:
    explicit GlobalTuningComponent (calvor::EngineGlobal& global);
    ~GlobalTuningComponent() override;

    /** The pitch of A shown, in Hz. */
    float getTuningFrequency() const;
    /** The temperament shown (a calvor::Scale::Type), or -1 when none is selected. */
    int getTuningScaleType() const;

    void resized() override;

    /** Run by "OK" and "Cancel"; set by the opener, empty at construction. */
    std::function<void()> onOk;
    std::function<void()> onCancel;

    /** Opens a new 240 by 144 panel on `global` in a call-out box that points at `area` of
        `parent` (a child of `parent`) and owns the panel. "Cancel" closes the box; "OK" applies
        the panel's values when they differ from `global`'s (stored, every rank rebuilt, settings saved)
        and closes the box in every case. Both actions do nothing once the box is gone.

        The box lives until it is closed or `parent` is deleted; the returned pointer turns null
        when the box is deleted. A parent that may go while the box is open closes it first with
        `closeCallOut`. */
    static juce::Component::SafePointer<juce::CallOutBox> launch (juce::Rectangle<int> area, juce::Component* parent, calvor::EngineGlobal& global);

    /** Closes a box opened by `launch`, if it is still open, without applying anything, and
        nulls the pointer. The framework deletes the box and its panel on a later pass of the
        message loop; the box's parent may be deleted right after this call. */
    static void closeCallOut (juce::Component::SafePointer<juce::CallOutBox>& box);

private:
    calvor::EngineGlobal& global;
    juce::Label titleLabel { {}, "Global tuning settings" };
    juce::Label frequencyLabel { {}, "Mid-A frequency" };
    juce::Slider frequencySlider;
    juce::Label scaleLabel { {}, "Scale" };
    juce::ComboBox scaleComboBox;
    juce::TextButton defaultButton { "Default" };
    juce::TextButton okButton { "OK" };
    juce::TextButton cancelButton { "Cancel" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GlobalTuningComponent)
};

} // namespace ui

/*
 * Drives a component shown in its own desktop window by feeding synthetic mouse, wheel and key
 * events to the window's peer. Each event carries a timestamp 10 ms after the last one, so the
 * framework does its own hit testing, dragging and click counting. The SafePointer lets the driver
 * survive a test that deletes the component. runFor and runUntil pump the message loop, while
 * snapshot and near support pixel checks.
 */
#include "support/uidriver.h"

#include <dlfcn.h>

namespace calvor::test
{

namespace
{
// A window without a window manager makes the X server refuse some hints. A standalone JUCE
// program installs an error handler that ignores such errors; a test program is not one, so it
// installs the same kind of handler here, from the library JUCE itself loads.
void ignoreXErrors()
{
    // The handler is installed at most once per process. The result is always true, whether or not
    // the library or the symbol was found.
    static const bool installed = [] {
        if (auto* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_GLOBAL))
        {
            using Handler = int (*) (void*, void*);
            using SetHandler = Handler (*) (Handler);
            if (auto setHandler = (SetHandler) dlsym (library, "XSetErrorHandler"))
                setHandler ([] (void*, void*) { return 0; });
        }
        return true;
    }();
    (void) installed;
}
} // namespace

UiDriver::UiDriver (juce::Component& c)
    : component (&c)
{
    ignoreXErrors();
    c.setVisible (true);
    c.addToDesktop (0);
    // Without a display there is no peer, and every later event is silently dropped.
    jassert (c.getPeer() != nullptr);
    // Event times start at the current time and advance 10 ms with each event.
    time = juce::Time::currentTimeMillis();
}

UiDriver::~UiDriver()
{
    // Leave the pointer up and away so the next driver starts from a clean mouse state. A test
    // may have deleted the component, window and all.
    if (component != nullptr)
    {
        // Moves the pointer outside with no buttons held, so no button stays down for the next
        // window.
        send ({ -10, -10 }, {});
        component->removeFromDesktop();
    }
}

void UiDriver::send (juce::Point<int> position, juce::ModifierKeys modifiers)
{
    // Consecutive events 10 ms apart: close enough for double-click detection.
    time += 10;
    // The global modifiers are set even when there is no peer, so they still reflect the last
    // event asked for.
    juce::ModifierKeys::currentModifiers = modifiers;
    auto* peer = component != nullptr ? component->getPeer() : nullptr;
    if (peer == nullptr)
        return;
    peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position.toFloat(), modifiers,
        juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, time);
}

void UiDriver::move (juce::Point<int> position)
{
    send (position, {});
}

juce::Component* UiDriver::press (juce::Point<int> position, juce::ModifierKeys modifiers)
{
    // A move comes first so the framework sees the pointer arrive, then the button goes down at
    // the same point.
    send (position, {});
    send (position, modifiers.withFlags (juce::ModifierKeys::leftButtonModifier));
    return juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
}

void UiDriver::drag (juce::Point<int> position, juce::ModifierKeys modifiers)
{
    send (position, modifiers.withFlags (juce::ModifierKeys::leftButtonModifier));
}

void UiDriver::release (juce::Point<int> position, juce::ModifierKeys modifiers)
{
    // Clears only the mouse buttons, keeping any keyboard modifiers passed in.
    send (position, modifiers.withoutMouseButtons());
}

juce::Component* UiDriver::click (juce::Point<int> position, juce::ModifierKeys modifiers)
{
    auto* target = press (position, modifiers);
    release (position, modifiers);
    return target;
}

void UiDriver::doubleClick (juce::Point<int> position)
{
    // The four events are 10 ms apart, well inside the double-click interval, so the second press
    // counts as a second click.
    click (position);
    click (position);
}

void UiDriver::wheel (juce::Point<int> position, float deltaY)
{
    // Moves the pointer there first so the wheel goes to the component under it.
    send (position, {});
    time += 10;
    juce::MouseWheelDetails details;
    details.deltaX = 0.0f;
    details.deltaY = deltaY;
    details.isReversed = false;
    details.isSmooth = false;
    details.isInertial = false;
    if (component == nullptr || component->getPeer() == nullptr)
        return;
    component->getPeer()->handleMouseWheel (juce::MouseInputSource::InputSourceType::mouse, position.toFloat(), time, details);
}

void UiDriver::key (juce::Component& target, const juce::KeyPress& keyPress)
{
    // Focus must be wanted before grabKeyboardFocus takes effect, and the peer delivers the key to
    // the focused component.
    target.setWantsKeyboardFocus (true);
    target.grabKeyboardFocus();
    if (component != nullptr && component->getPeer() != nullptr)
        component->getPeer()->handleKeyPress (keyPress);
}

juce::Component* UiDriver::clickOn (juce::Component& child)
{
    // Converts the child's centre into the component's coordinates. The component must still exist
    // here.
    return click (component->getLocalPoint (&child, child.getLocalBounds().getCentre()));
}

void UiDriver::runFor (int milliseconds)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool UiDriver::runUntil (const std::function<bool()>& done, int limitMilliseconds)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) limitMilliseconds;
    while (! done() && juce::Time::getMillisecondCounter() < deadline)
        runFor (10);
    // Checks once more, so a condition that becomes true at the deadline still counts.
    return done();
}

juce::Image snapshot (juce::Component& component)
{
    // A zero-sized component still gets a 1×1 image, cleared to transparent.
    juce::Image image (juce::Image::ARGB, juce::jmax (1, component.getWidth()), juce::jmax (1, component.getHeight()),
        true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

bool near (juce::Colour a, juce::Colour b, int tolerance)
{
    // Alpha is not compared.
    return std::abs ((int) a.getRed() - (int) b.getRed()) <= tolerance
        && std::abs ((int) a.getGreen() - (int) b.getGreen()) <= tolerance
        && std::abs ((int) a.getBlue() - (int) b.getBlue()) <= tolerance;
}

} // namespace calvor::test

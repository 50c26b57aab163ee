#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>

namespace calvor::test
{

/**
    Mouse input for tests, as a player gives it.

    On a component that is on the desktop (see ScopedOnScreen), the press and release go in
    through its window's peer, the way the windowing system's events do, and the framework
    dispatches them. Without a window (the usual case: unit tests run without a display),
    events come from the desktop's main mouse source and go to the component the framework would
    pick at that point (the deepest visible child that takes clicks there; the root must be
    visible, as a window on screen is), with positions relative to it; a component blocked by a
    modal one gets nothing. Components that ask the window whether a point is really theirs (the
    on-screen keyboard does) need the window.

    Message thread (test thread) only.
*/
class Mouse
{
public:
    /** Presses the left button at `where`, in `root`'s coordinates. Returns the component that
        received the press, or null when none could. */
    static juce::Component* press (juce::Component& root, juce::Point<int> where)
    {
        if (auto* peer = root.getPeer())
        {
            send (*peer, where, {});
            send (*peer, where, juce::ModifierKeys::leftButtonModifier);
            return juce::Desktop::getInstance().getMainMouseSource().getComponentUnderMouse();
        }

        auto* target = root.getComponentAt (where);
        if (target == nullptr || target->isCurrentlyBlockedByAnotherModalComponent())
            return nullptr;

        const auto position = target->getLocalPoint (&root, where).toFloat();
        pressed = target;
        pressPosition = position;
        pressTime = juce::Time::getCurrentTime();
        target->mouseDown (makeEvent (*target, position, juce::ModifierKeys::leftButtonModifier));
        return target;
    }

    /** Releases the button at `where` (in `root`'s coordinates); the release goes to the
        component that took the press, as the framework does. */
    static void release (juce::Component& root, juce::Point<int> where)
    {
        if (auto* peer = root.getPeer())
        {
            send (*peer, where, {});
            return;
        }

        if (auto* target = pressed.getComponent())
            target->mouseUp (makeEvent (*target, target->getLocalPoint (&root, where).toFloat(), juce::ModifierKeys::leftButtonModifier));
        pressed = nullptr;
    }

    /** A press and a release at the same point. Returns the component clicked, or null. */
    static juce::Component* click (juce::Component& root, juce::Point<int> where)
    {
        auto* target = press (root, where);
        release (root, where);
        return target;
    }

    /** Clicks the centre of `child`, which lies somewhere inside `root`. */
    static juce::Component* clickCentreOf (juce::Component& root, juce::Component& child)
    {
        return click (root, root.getLocalArea (&child, child.getLocalBounds()).getCentre());
    }

private:
    static void send (juce::ComponentPeer& peer, juce::Point<int> where, juce::ModifierKeys buttons)
    {
        juce::ModifierKeys::currentModifiers = juce::ModifierKeys::currentModifiers.withoutMouseButtons().withFlags (buttons.getRawFlags());
        peer.handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, where.toFloat(), juce::ModifierKeys::currentModifiers,
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    }

    static juce::MouseEvent makeEvent (juce::Component& target, juce::Point<float> position, juce::ModifierKeys modifiers)
    {
        const auto now = juce::Time::getCurrentTime();
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, modifiers,
            juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
            juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY,
            &target, &target, now, pressPosition, pressTime, 1, false);
    }

    static inline juce::Component::SafePointer<juce::Component> pressed;
    static inline juce::Point<float> pressPosition;
    static inline juce::Time pressTime;
};

/**
    Puts a component in a window of its own on the screen for its lifetime. Needs a display:
    tests that use it are named "OnScreen" and run under a virtual X server (see
    tests/CMakeLists.txt); `available()` tells whether there is one. Test thread only.
*/
class ScopedOnScreen
{
public:
    static bool available() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }

    explicit ScopedOnScreen (juce::Component& c)
        : component (c)
    {
        ignoreXErrors();
        component.setTopLeftPosition (20, 20);
        component.setVisible (true);
        component.addToDesktop (0);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    ~ScopedOnScreen() { component.removeFromDesktop(); }

private:
    /** A bare X server has no window manager, and the framework sets some window-manager
        properties that then do not exist; without an error handler Xlib ends the process on the
        first such error. Hosts and the framework's own standalone programs install a handler that
        ignores them; this does the same for the test program. */
    static void ignoreXErrors()
    {
        using Handler = int (*) (void*, void*);
        using SetHandler = Handler (*) (Handler);
        static const bool installed = [] {
            auto* library = dlopen ("libX11.so.6", RTLD_LAZY);
            auto* set = library != nullptr ? reinterpret_cast<SetHandler> (dlsym (library, "XSetErrorHandler")) : nullptr;
            if (set != nullptr)
                set ([] (void*, void*) { return 0; });
            return set != nullptr;
        }();
        juce::ignoreUnused (installed);
    }

    juce::Component& component;
};

/** The first child of `parent`, at any depth, of type T for which `match` holds. */
template <typename T, typename Predicate>
T* findChild (juce::Component& parent, Predicate match)
{
    for (auto* child : parent.getChildren())
    {
        if (auto* typed = dynamic_cast<T*> (child); typed != nullptr && match (*typed))
            return typed;
        if (auto* deeper = findChild<T> (*child, match))
            return deeper;
    }
    return nullptr;
}

} // namespace calvor::test

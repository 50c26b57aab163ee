#pragma once

#include <functional>

#include <juce_gui_basics/juce_gui_basics.h>

namespace calvor::test
{

/**
    Puts a component on the desktop in a window of its own so that mouse events reach it the way
    a platform delivers them: through the window's peer, with JUCE's own hit testing, drag,
    click counting and wheel handling. Positions are in the component's coordinates.
    Needs a display (the tests run under a virtual X server). Test thread only.
*/
class UiDriver
{
public:
    explicit UiDriver (juce::Component& component);
    ~UiDriver();

    void move (juce::Point<int> position);
    /** Returns the component that took the press, or null. */
    juce::Component* press (juce::Point<int> position, juce::ModifierKeys modifiers = {});
    void drag (juce::Point<int> position, juce::ModifierKeys modifiers = {});
    void release (juce::Point<int> position, juce::ModifierKeys modifiers = {});
    /** Press and release at one place; returns the component that took the press. */
    juce::Component* click (juce::Point<int> position, juce::ModifierKeys modifiers = {});
    /** Two clicks in quick succession at one place. */
    void doubleClick (juce::Point<int> position);
    void wheel (juce::Point<int> position, float deltaY);
    /** Gives a child the keyboard focus and presses a key, as the window would deliver it. */
    void key (juce::Component& target, const juce::KeyPress& key);
    /** Clicks the centre of a child (in the child's own position within the component). */
    juce::Component* clickOn (juce::Component& child);

    /** Runs the message loop for a bounded time so timers and async updates happen. */
    static void runFor (int milliseconds);
    /** Runs the message loop until `done` holds or `limitMilliseconds` have passed (a polling
        control shows a change within one or two of its periods; a loaded machine may take
        longer); returns whether it holds. */
    static bool runUntil (const std::function<bool()>& done, int limitMilliseconds = 3000);

private:
    void send (juce::Point<int> position, juce::ModifierKeys modifiers);

    juce::Component::SafePointer<juce::Component> component;
    juce::int64 time = 0;
};

/** Paints a component and its children into an image of its size, as it would show on screen. */
juce::Image snapshot (juce::Component& component);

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

/** True when two colours differ by at most `tolerance` in each of red, green and blue. */
bool near (juce::Colour a, juce::Colour b, int tolerance = 2);

} // namespace calvor::test

#pragma once

class GuiComponent;
class GuiEvent;

// Receives the events that a component's subtree left pending. Called on the
// dispatching thread with the tree's lock held, so it may call back into the
// source's tree (rename, hide, find, re-parent) without waiting.
class GuiListener {
public:
    virtual ~GuiListener() = default;
    // The event's position is relative to the source's parent; leaving it
    // pending (setConsumed(false)) passes an input event on to the ancestors.
    virtual void onGuiEvent(GuiComponent* source, GuiEvent& event) {
        (void)source;
        (void)event;
    }
};

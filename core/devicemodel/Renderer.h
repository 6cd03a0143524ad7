#pragma once

#include "devicemodel/DeviceListeners.h"
#include "devicemodel/UniDevice.h"
#include "devicemodel/detail/ListenerList.h"

// A device that consumes data (loudspeaker, the audio medium's network
// renderer, the composers' video inputs). Implementations call
// notifyRenderedSamples() once per output block, before playing it.
class Renderer : public UniDevice {
public:
    Renderer(int deviceClass, const UniStr& name) : UniDevice(deviceClass, name) {}
    ~Renderer() override;

    virtual void addListener(ListenerRenderer* listener) { listeners_.add(listener); }
    virtual void removeListener(ListenerRenderer* listener) { listeners_.remove(listener); }
    virtual void removeAllListeners() { listeners_.removeAll(); }
    virtual UniStr toString();

    void notifyRendererEnabled();
    void notifyRendererDisabled();
    // Offers the block to the listeners present when the call starts, in
    // order, while they answer true; answers false once one answered false
    // (true without listeners).
    bool notifyRenderedSamples(void* samples, int byteLength, int flags);
    int getListenerCount() const { return listeners_.count(); }
    bool hasListener(ListenerRenderer* listener) const { return listeners_.contains(listener); }

    void setDescription(const UniStr& description) { description_ = description; }
    const UniStr& getDescription() const { return description_; }

private:
    UniStr description_;
    audio_detail::ListenerList<ListenerRenderer> listeners_;
};

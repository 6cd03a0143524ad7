#pragma once

#include <cstdint>

#include "base/object/ReferencedObject.h"

// Per-flow QoS marking of a socket's traffic. This platform offers no such
// service: the filter never obtains a system handle and every operation is
// inert, so callers log their own "Failed enable QoS filter" line and go on
// unmarked.
class QoSFilter : public ReferencedObject {
public:
    explicit QoSFilter(uint64_t flow) : flow_(flow) {}

    // Sets the enabled flag; whether a system handle exists (never here).
    bool enable() {
        enabled_ = true;
        return hasHandle();
    }
    bool disable() {
        enabled_ = false;
        return true;
    }
    bool hasHandle() const { return systemHandle_ != nullptr; }
    bool isEnabled() const { return enabled_; }
    // Traffic type and priority; no effect, 0.
    int configure(int /*trafficType*/, int /*priority*/) { return 0; }
    uint64_t getFlow() const { return flow_; }

    // The platform's QoS manager and interface queries: none here.
    static void* getQoSManager() { return nullptr; }
    static void* queryQoSInterface(void* /*manager*/, const void* /*address*/) { return nullptr; }

private:
    uint64_t flow_;
    void* systemHandle_ = nullptr;
    bool enabled_ = false;
};

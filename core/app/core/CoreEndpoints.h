#pragma once

#include <mutex>

#include "base/object/UniRef.h"
#include "calls/endpoint/EndpointHandlerSIP.h"

// The core's SIP endpoint handler: made and replaced only by the core's
// events (kind 1), stopped by them, released by the shut-down. The emulated
// endpoint handler is not built on this platform, so its slot stays empty.
//
// Threads: the core's event thread sets it, the shut-down thread takes it
// out, any thread reads it; each reader gets its own reference.
class CoreEndpoints {
public:
    UniRef<EndpointHandlerSIP> getSip() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return sip_;
    }
    void setSip(UniRef<EndpointHandlerSIP> handler) {
        UniRef<EndpointHandlerSIP> previous;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            previous = std::move(sip_);
            sip_ = std::move(handler);
        }
        // The previous holder's last reference goes outside the lock.
    }
    UniRef<EndpointHandlerSIP> takeSip() {
        std::lock_guard<std::mutex> guard(mutex_);
        return std::move(sip_);
    }

private:
    mutable std::mutex mutex_;
    UniRef<EndpointHandlerSIP> sip_;
};

#pragma once

// A real call through the channel's core for the channel's tests: baresip
// answering on loopback (PCMU), our standalone core on file devices behind
// a channel whose listener keeps every delivery, its SIP endpoint started;
// call() dials baresip and waits until the listener has "callNotification"
// STATE_CONNECTED. The test stops the channel at its end. Each step adds a
// GoogleTest failure when it fails: run it under ASSERT_NO_FATAL_FAILURE.

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "api/json/TaveshCoreJSON.h"
#include "api/tests/ChannelTestSupport.h"
#include "app/core/TaveshCore.h"
#include "app/tests/support/StartedCore.h"
#include "calls/endpoint/EndpointDialString.h"
#include "calls/endpoint/EndpointHandler.h"
#include "testsupport/BaresipPeer.h"
#include "testsupport/WaitFor.h"

class BaresipChannelCall {
public:
    static constexpr int kWaitMs = 15000;

    // The details of the first event of that name whose details' type is
    // that, or null.
    static nlohmann::ordered_json findEvent(const RecordingListener& listener,
                                            const std::string& name, const std::string& type) {
        for (const RecordingListener::Delivery& d : listener.deliveries()) {
            if (!d.isEvent || d.name != name) continue;
            const nlohmann::ordered_json event = nlohmann::ordered_json::parse(d.text);
            if (event["details"].value("type", "") == type) return event["details"];
        }
        return nullptr;
    }
    static bool connected(const RecordingListener& listener) {
        return !findEvent(listener, "callNotification", "STATE_CONNECTED").is_null();
    }

    // baresip plays toneHz when given (its own tone otherwise).
    explicit BaresipChannelCall(int toneHz = 0) {
        settings_.audioCodecs = "pcmu";
        if (toneHz > 0) settings_.toneHz = toneHz;
    }
    BaresipChannelCall(const BaresipChannelCall&) = delete;
    BaresipChannelCall& operator=(const BaresipChannelCall&) = delete;

    // Before start(): baresip offers video too, in these codecs (baresip's names: "H264").
    void setVideoCodecs(const std::string& codecs) { settings_.videoCodecs = codecs; }

    // baresip, then the channel and its core up to a listening SIP endpoint.
    void start() {
        ASSERT_TRUE(files_.ok()) << files_.error();
        bob_ = std::make_unique<BaresipPeer>(settings_);
        ASSERT_TRUE(bob_->start()) << bob_->output();
        channel_ = std::make_unique<TaveshCoreJSON>(1, "Tavesh", nullptr);
        listener_ = UniRef<RecordingListener>::adopt(new RecordingListener);
        channel_->registerListener(listener_.get());
        ASSERT_EQ(completeStartUp(core()), 0u);
        ASSERT_TRUE(startSipEndpoint(core(), kWaitMs));
    }
    // Line 0 calls baresip and connects.
    void call() {
        const UniRef<EndpointHandler> sip = core().getEndpointHandler();
        ASSERT_EQ(sip->makeCall(0, UniStr(bob_->uri().c_str()), UniStr(), UniStr(), UniStr()),
                  EndpointDialString::RESULT_READY);
        ASSERT_TRUE(test_wait::waitFor([&] { return connected(*listener_); }, kWaitMs))
            << bob_->output();
    }

    TaveshCoreJSON& channel() { return *channel_; }
    TaveshCore& core() { return *channel_->getCore(); }
    const RecordingListener& listener() const { return *listener_; }
    BaresipPeer& bob() { return *bob_; }

private:
    LoopbackCoreFiles files_;
    BaresipPeer::Settings settings_;
    std::unique_ptr<BaresipPeer> bob_;
    std::unique_ptr<TaveshCoreJSON> channel_;
    UniRef<RecordingListener> listener_;
};

#pragma once

// A standalone core on file devices with a loopback SIP account (no
// registrar, UDP only, ports from FreePorts), made through its facade and
// started to completion with its SIP endpoint running: what the tests of the
// core's call operations and of the channel's call commands drive.

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "app/tests/support/AppTestFolders.h"
#include "app/tests/support/CoreFileDevices.h"
#include "app/tests/support/FakeApplicationChannel.h"
#include "calls/endpoint/EndpointHandler.h"
#include "services/config/TaveshCfg.h"
#include "settings/UserSettingsParams.h"
#include "testbed/FreePorts.h"
#include "testsupport/WaitFor.h"

class StartedCore {
public:
    StartedCore() : devices_(folders_.folder("resources")) {
        if (!devices_.ok()) {
            error_ = devices_.error();
            return;
        }
        const std::string config = folders_.folder("config") + "Tavesh/";
        mkdir(config.c_str(), 0700);
        CoreFileDevices::writeUserConfig(config, CoreFileDevices::kMicrophone,
                                         CoreFileDevices::kLoudspeaker, CoreFileDevices::kCamera);
        const int rtp = loopback_test::freeLoopbackPorts(16);
        std::ofstream(config + "Tavesh.ini", std::ios::app)
            << "curIPlocal=127.0.0.1\ncurSIP_localport=" << loopback_test::freeLoopbackPort()
            << "\ncurRTPportLow=" << rtp << "\ncurRTPportHigh=" << rtp + 15
            << "\ncurSIP_useTCP=0\ncurSIP_useTLS=0\n";
        application_ = std::make_unique<TaveshApplicationJSON>("Tavesh", &channel_);
        core_ = application_->getCore();
        core_->initialize();
        if (const std::shared_ptr<TaveshCfg> cfg = core_->getCfg())
            cfg->setUserSettings(UserSettingsParams());
        if (core_->initialize() != 0u) {
            error_ = "the start-up did not complete";
            return;
        }
        core_->postCoreEvent(TaveshCoreEv::KIND_INIT_ENDPOINT_SIP, UniStr());
        if (!test_wait::waitFor([&] {
                const UniRef<EndpointHandler> sip = core_->getEndpointHandler();
                return sip && sip->getEndpoint() != nullptr;
            }))
            error_ = "the SIP endpoint did not start";
    }
    ~StartedCore() { application_.reset(); }
    StartedCore(const StartedCore&) = delete;
    StartedCore& operator=(const StartedCore&) = delete;

    // Empty when the core runs.
    const std::string& error() const { return error_; }
    TaveshCore& core() { return *core_; }
    FakeApplicationChannel& channel() { return channel_; }
    // Destroys the facade and with it the core (before the devices go).
    void stop() { application_.reset(); }

private:
    AppTestFolders folders_;
    CoreFileDevices devices_;
    FakeApplicationChannel channel_;
    std::unique_ptr<TaveshApplicationJSON> application_;
    TaveshCore* core_ = nullptr;
    std::string error_;
};

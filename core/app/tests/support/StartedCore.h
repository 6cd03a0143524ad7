#pragma once

// A standalone core on file devices with a loopback SIP account (no
// registrar, UDP only, ports from FreePorts), made through its facade and
// started to completion with its SIP endpoint running: what the tests of the
// core's call operations and of the channel's call commands drive. Its
// parts (the files, the start-up, the endpoint's start) serve the tests that
// make the core their own way.

#include <sys/stat.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include "app/core/TaveshCore.h"
#include "app/core/TaveshCoreEv.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "app/tests/support/AppTestFolders.h"
#include "app/tests/support/CoreFileDevices.h"
#include "app/tests/support/FakeApplicationChannel.h"
#include "calls/endpoint/EndpointHandler.h"
#include "services/config/TaveshCfg.h"
#include "settings/UserSettingsParams.h"
#include "testbed/FreePorts.h"
#include "testsupport/OpensslTool.h"
#include "testsupport/WaitFor.h"

// The folders, the file devices and the user configuration of a standalone
// core with a loopback SIP account (no registrar, UDP only, ports from
// FreePorts), written when the devices are ready.
class LoopbackCoreFiles {
public:
    LoopbackCoreFiles() : devices_(folders_.folder("resources")) {
        // The core's first TLS client fixes the process's trust store: the
        // process's test CA is in it before any core starts, so that the TLS
        // suites after this one in the process still trust their servers.
        openssl_tool::processTestPki();
        if (!devices_.ok()) return;
        const std::string config = folders_.folder("config") + "Tavesh/";
        mkdir(config.c_str(), 0700);
        CoreFileDevices::writeUserConfig(config, CoreFileDevices::kMicrophone,
                                         CoreFileDevices::kLoudspeaker, CoreFileDevices::kCamera);
        const int rtp = loopback_test::freeLoopbackPorts(16);
        std::ofstream(config + "Tavesh.ini", std::ios::app)
            << "curIPlocal=127.0.0.1\ncurSIP_localport=" << loopback_test::freeLoopbackPort()
            << "\ncurRTPportLow=" << rtp << "\ncurRTPportHigh=" << rtp + 15
            << "\ncurSIP_useTCP=0\ncurSIP_useTLS=0\n";
    }
    LoopbackCoreFiles(const LoopbackCoreFiles&) = delete;
    LoopbackCoreFiles& operator=(const LoopbackCoreFiles&) = delete;

    bool ok() const { return devices_.ok(); }
    std::string error() const { return devices_.error(); }

private:
    AppTestFolders folders_;
    CoreFileDevices devices_;
};

// The start-up to its end: the first call asks for the user settings, which
// it is given; the second call's result (0 when the start-up completed).
// first, when given, gets the first call's result.
inline uint64_t completeStartUp(TaveshCore& core, uint64_t* first = nullptr) {
    const uint64_t asked = core.initialize();
    if (first != nullptr) *first = asked;
    if (const std::shared_ptr<TaveshCfg> cfg = core.getCfg())
        cfg->setUserSettings(UserSettingsParams());
    return core.initialize();
}

// Posts kind 1 as the start-up flow does and waits until the SIP endpoint
// runs; false when it does not within timeoutMs.
inline bool startSipEndpoint(TaveshCore& core, int timeoutMs = 5000) {
    if (!core.postCoreEvent(TaveshCoreEv::KIND_INIT_ENDPOINT_SIP, UniStr())) return false;
    return test_wait::waitFor(
        [&] {
            const UniRef<EndpointHandler> sip = core.getEndpointHandler();
            return sip && sip->getEndpoint() != nullptr;
        },
        timeoutMs);
}

class StartedCore {
public:
    StartedCore() {
        if (!files_.ok()) {
            error_ = files_.error();
            return;
        }
        application_ = std::make_unique<TaveshApplicationJSON>("Tavesh", &channel_);
        core_ = application_->getCore();
        if (completeStartUp(*core_) != 0u) {
            error_ = "the start-up did not complete";
            return;
        }
        if (!startSipEndpoint(*core_)) error_ = "the SIP endpoint did not start";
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
    LoopbackCoreFiles files_;
    FakeApplicationChannel channel_;
    std::unique_ptr<TaveshApplicationJSON> application_;
    TaveshCore* core_ = nullptr;
    std::string error_;
};

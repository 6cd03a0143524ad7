#pragma once

#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <string>

#include "devices/hid/ConferenceCamControls.h"
#include "log/config/UniConfigSections.h"
#include "services/config/TaveshCfg.h"
#include "support/RecordingConfigHost.h"
#include "support/ScriptedNetwork.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

// A configuration store on a copy of a fixture file ("Tavesh.ini" in a
// private folder of its own), with a recording host and a scripted network
// that has one local address. The process-wide conference-camera switches
// get their value back when it goes.
class StoreFixture {
public:
    static constexpr const char* LOCAL_ADDRESS = "192.0.2.10";

    explicit StoreFixture(const char* fixture, DeploymentSettings deployment = {})
        : folder_(scratch_ / "config"),
          path_(folder_ + "/Tavesh.ini"),
          host_(path_, std::move(deployment)),
          savedControls_(conferenceCamControls.load()) {
        mkdir(folder_.c_str(), 0700);
        if (fixture != nullptr) {
            const std::string text =
                test_files::readFile(std::string(UNI_TEST_DATA_DIR) + "/" + fixture);
            std::ofstream(path_, std::ios::binary) << text;
        }
        network_.setAddresses({LOCAL_ADDRESS});
    }
    ~StoreFixture() { conferenceCamControls.store(savedControls_); }

    TaveshCfg& open() { return openWith(network_); }
    // On another network (the host's own, in the namespace tests).
    TaveshCfg& openWith(LocalNetwork& network) {
        store_ = std::make_unique<TaveshCfg>(host_, network);
        return *store_;
    }
    // With seams of the test's (the request runner, the browser, the clock);
    // the scripted network unless the seams name one.
    TaveshCfg& openWithSeams(TaveshCfgSeams seams) {
        if (seams.network == nullptr) seams.network = &network_;
        store_ = std::make_unique<TaveshCfg>(host_, seams);
        return *store_;
    }
    TaveshCfg& store() { return *store_; }
    void close() { store_.reset(); }

    RecordingConfigHost& host() { return host_; }
    ScriptedNetwork& network() { return network_; }
    const std::string& path() const { return path_; }
    const std::string& folder() const { return folder_; }
    std::string keyPath() const { return folder_ + "/secret.key"; }
    std::string text() const { return test_files::readFile(path_); }

    // A key of the file as our reader sees it; "<none>" when absent.
    std::string key(const char* name, const char* section = "QUENBIT") const {
        UniConfigSections file(false, UniStr(path_.c_str()), nullptr, true, 1);
        if (!file.hasKeyC(UniStr(section), name)) return "<none>";
        return file.getStringCCC(section, name, "").c_str();
    }

private:
    ScratchFolder scratch_;
    std::string folder_;
    std::string path_;
    RecordingConfigHost host_;
    ScriptedNetwork network_;
    std::unique_ptr<TaveshCfg> store_;
    int savedControls_;
};

/*
 * Lets the core settings commands run against a real configuration store without a network, media
 * devices or a GUI. StoreSettingsHost is what the commands talk to: settings go through to a
 * TaveshCfg on a scratch file, while calls meant for the media manager or the GUI become lines in
 * an EffectLog. The store in turn gets its name lookups from OfflineSettingsNetwork and posts its
 * core events to EventRecordingConfigHost. A test runs a command, then compares the store, the
 * effect lines in their order and the event kinds.
 */
#pragma once

#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "api/commands/CoreSettingsHost.h"
#include "app/tests/support/QuietOnCallGui.h"
#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "log/json/JSON_object.h"
#include "net/socket/NetUtils.h"
#include "services/config/TaveshCfg.h"
#include "services/host/LocalNetwork.h"
#include "services/secret/StringEncryption.h"
#include "testsupport/QuietConfigHost.h"
#include "testsupport/ScratchFolder.h"

// A host without a resolver: IP literals resolve, names never do, one local
// address; nothing reaches the machine's DNS.
class OfflineSettingsNetwork : public LocalNetwork {
public:
    bool resolve(const UniStr& host, DSocketAddr& address) override {
        if (!NetUtils::isIPv4Address(host)) return false;
        address.setFromIPString(host);
        return address.isIPv4();
    }
    // No route is ever found, so the one entry of localIPv4Addresses() is all the store can learn
    // about this machine.
    bool routeLocalAddress(const DSocketAddr&, DSocketAddr&) override { return false; }
    UniStrList localIPv4Addresses() override {
        UniStrList list;
        list.add(UniStr("192.0.2.10"));
        return list;
    }
};

// The store's core: what it asks is answered quietly, the core events it
// posts (endpoint start and stop) are recorded.
class EventRecordingConfigHost : public QuietConfigHost {
public:
    using QuietConfigHost::QuietConfigHost;
    // Keeps the kind and drops the text. The lock allows events to be posted from another thread
    // while a test reads.
    void postCoreEventText(int kind, const UniStr&) override {
        std::lock_guard<std::mutex> guard(mutex_);
        kinds_.push_back(kind);
    }
    std::vector<int> kinds() const {
        // The copy is made under the lock, so the caller can go through it while more events come
        // in.
        std::lock_guard<std::mutex> guard(mutex_);
        return kinds_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<int> kinds_;
};

// Everything the commands do to the core, in order, as short texts.
class EffectLog {
public:
    void add(std::string text) {
        std::lock_guard<std::mutex> guard(mutex_);
        effects_.push_back(std::move(text));
    }
    std::vector<std::string> all() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return effects_;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        effects_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> effects_;
};

// Turns each GUI call into one effect line with its arguments, flags as 1 or 0, so GUI calls and
// store changes can be compared in one sequence.
class RecordingGui : public QuietOnCallGui {
public:
    explicit RecordingGui(EffectLog& log) : log_(log) {}
    void setTopmost(bool on) override { log_.add(std::string("setTopmost ") + (on ? "1" : "0")); }
    void showHUD(bool show) override { log_.add(std::string("showHUD ") + (show ? "1" : "0")); }
    bool setPipPositions(const UniStrAbstract& left, const UniStrAbstract& right,
                         const UniStrAbstract& top, const UniStrAbstract& bottom) override {
        // The order is left, right, top, bottom, for example "setPipPositions 1,2,3,4".
        log_.add(std::string("setPipPositions ") + left.c_str() + "," + right.c_str() + "," +
                 top.c_str() + "," + bottom.c_str());
        return true;
    }

private:
    // Not owned: the log has to outlive every reference to this GUI.
    EffectLog& log_;
};

// A real configuration store on a scratch file behind the commands' host;
// the media manager's and the calls' parts are recorded in the effect log,
// the notification entries named in rejectedDevices are refused.
class StoreSettingsHost : public CoreSettingsHost {
public:
    // The members are built in the order they are declared, and each needs the one before: the
    // folder gives the path, the file is written as the path is set, and the store is given the
    // finished config host and network.
    StoreSettingsHost()
        : path_(emptyFile(folder_.path() + "/Tavesh.ini")),
          configHost_(path_, false, 2),
          store_(configHost_, network_),
          gui_(UniRef<RecordingGui>::adopt(new RecordingGui(effects))) {
        // Every video format allowed, so that any preference stays.
        CfgParams values = store_.getCfgParams();
        // 0x3ff sets the ten lowest bits, for receiving and sending alike.
        values.videoFormatsRxEnabled = values.videoFormatsTxEnabled = 0x3ff;
        store_.setCfgParams(values, true, true, false);
        // Tests begin with an empty log, whatever the preparation above caused.
        effects.clear();
    }

    TaveshCfg& store() { return store_; }
    const std::string& filePath() const { return path_; }
    EventRecordingConfigHost& configHost() { return configHost_; }
    // For commands run while no GUI is present; getOnCallGuiHandler() then has nothing to hand
    // out.
    void withoutGui() { gui_ = UniRef<RecordingGui>(); }

    // With no media manager here, the devices "in use" are simply those the store names, so they
    // do not differ from the configured ones as they can on a real core. The line count is fixed
    // at 2.
    CoreSettingsSnapshot snapshot() override {
        CoreSettingsSnapshot s;
        s.cfg = store_.getCfgParams();
        s.user = store_.getUserSettings();
        s.provisioned = store_.getProvisionedValues();
        s.micInUse = store_.getMicDevice();
        s.speakerInUse = store_.getSpeakerDevice();
        s.cameraInUse = store_.getCameraDevice();
        s.notificationsInUse = store_.getRingNotifications();
        s.numLines = 2;
        return s;
    }
    CfgParams getCfgParams() override { return store_.getCfgParams(); }
    bool isHighEndVideoEnabled() override { return highEnd; }
    bool setUseAEC(bool enable, const UniStr& algorithm) override {
        effects.add(std::string("setUseAEC ") + (enable ? "1 " : "0 ") + algorithm.c_str());
        return true;
    }
    bool setUseDEN(bool enable) override {
        effects.add(std::string("setUseDEN ") + (enable ? "1" : "0"));
        return true;
    }
    bool setRingNotifications(const UniStr& listText,
                              std::vector<RejectedNotification>& rejected) override {
        // Logged before parsing, so the text shows up even when it is not a valid list. In that
        // case the method returns false with nothing in rejected.
        effects.add(std::string("setRingNotifications ") + listText.c_str());
        JSON_array list;
        if (!list.fromString(listText)) return false;
        for (int i = 0; i < list.getCount(); ++i) {
            const JSON_object* entry = list.getObject(i);
            const UniStr device = entry->getString(UniStr("device"));
            // Compares by exact device name. With "X" refused, a list of "X" and "Y" yields one
            // rejected entry and the result false, while "Y" is passed over.
            for (const std::string& refused : rejectedDevices) {
                if (device.view() == refused)
                    rejected.push_back(
                        {device, UniStr("Playback"), entry->getString(UniStr("resource"))});
            }
        }
        return rejected.empty();
    }
    bool applyVideoDenoise(const CfgParams& values) override {
        effects.add("applyVideoDenoise " + std::to_string(values.denoiseValue));
        return true;
    }
    int setCfgParams(CfgParams& values, bool skipAudio, bool skipVideo,
                     bool skipEndpoints) override {
        // The store acts first, so its outcome can go into the line. The skip flags are not
        // logged.
        const int outcome = store_.setCfgParams(values, skipAudio, skipVideo, skipEndpoints);
        effects.add("setCfgParams " + std::to_string(outcome));
        return outcome;
    }
    void applyDebugSettings(const UniStr& jsonText) override {
        effects.add(std::string("applyDebugSettings ") + jsonText.c_str());
    }
    UniRef<OnCallGuiHandler> getOnCallGuiHandler() override {
        return UniRef<OnCallGuiHandler>(gui_.get());
    }
    // Uses the same null first argument as decipher(), so that text enciphered by a command can be
    // read back through this host.
    UniStr encipher(const UniStrAbstract& text) override {
        return StringEncryption::encrypt(nullptr, text);
    }
    bool decipher(const UniStrAbstract& cipherText, UniStr& text) override {
        return StringEncryption::decryptChecked(nullptr, cipherText, text);
    }

    // Declared ahead of gui_, which writes into it, and therefore destroyed after it.
    EffectLog effects;
    std::vector<std::string> rejectedDevices;
    bool highEnd = false;

private:
    // The store reads its file before it writes it: a new one is empty.
    static std::string emptyFile(const std::string& path) {
        // The temporary stream closes at the end of this statement, so the section header is on
        // disk before the store opens the file.
        std::ofstream(path, std::ios::binary) << "[QUENBIT]\n";
        return path;
    }

    // First of the private members because the path, and through it the store, depend on it; being
    // destroyed last, it keeps the folder until the store is gone.
    ScratchFolder folder_;
    std::string path_;
    OfflineSettingsNetwork network_;
    EventRecordingConfigHost configHost_;
    TaveshCfg store_;
    UniRef<RecordingGui> gui_;
};

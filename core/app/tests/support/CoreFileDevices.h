#pragma once

// The product's file devices (FileMediaDevices) opened for the core's
// start-up tests in a folder of theirs, plus the user configuration that
// names them ("Tavesh.ini" of the configuration folder) for a standalone
// core with SIP configured.

#include <fstream>
#include <string>

#include "devices/files/FileMediaDevices.h"

class CoreFileDevices {
public:
    static constexpr const char* kMicrophone = FileMediaDevices::kMicrophone;
    static constexpr const char* kLoudspeaker = FileMediaDevices::kLoudspeaker;
    static constexpr const char* kCamera = FileMediaDevices::kCamera;

    // folder: where the device files go (exists).
    explicit CoreFileDevices(const std::string& folder) {
        if (!devices_.open(folder, &error_) && error_.empty()) error_ = "the devices did not open";
    }
    CoreFileDevices(const CoreFileDevices&) = delete;
    CoreFileDevices& operator=(const CoreFileDevices&) = delete;

    bool ok() const { return devices_.isOpen(); }
    const std::string& error() const { return error_; }

    // The user configuration naming devices (and SIP configured, so the
    // standalone stack check passes), in the configuration folder.
    static void writeUserConfig(const std::string& configFolder, const std::string& microphone,
                                const std::string& loudspeaker, const std::string& camera) {
        std::ofstream file(configFolder + "Tavesh.ini");
        file << "[QUENBIT]\n"
             << "curUseSIP=1\ncurSIP_alias=alice\ncurSIP_useRegistrar=0\n"
             << "enableAEC=0\nautostart=0\n"
             << "micDevice=" << microphone << "\nspeakerDevice=" << loudspeaker
             << "\ncameraDevice=" << camera << "\nringNotifications=[]\n";
    }

private:
    FileMediaDevices devices_;
    std::string error_;
};

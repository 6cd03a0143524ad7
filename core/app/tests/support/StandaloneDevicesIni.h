#pragma once

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "app/tests/support/AppTestFolders.h"

// The user configuration of a standalone core that chooses real devices: a
// SIP account without a registrar, no echo canceller, no autostart, and the
// given microphone, speaker and camera ("-" for none).
inline void writeStandaloneDevicesIni(const AppTestFolders& folders, const std::string& microphone,
                                      const std::string& speaker, const std::string& camera) {
    mkdir((folders.folder("config") + "Tavesh").c_str(), 0700);
    std::ofstream(folders.folder("config") + "Tavesh/Tavesh.ini")
        << "[QUENBIT]\ncurUseSIP=1\ncurSIP_alias=alice\ncurSIP_useRegistrar=0\nenableAEC=0\n"
        << "autostart=0\nmicDevice=" << microphone << "\nspeakerDevice=" << speaker
        << "\ncameraDevice=" << camera << "\nringNotifications=[]\n";
}

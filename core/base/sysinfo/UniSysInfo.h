#pragma once

#include "base/text/UniStr.h"

// The operating system and machine as the core describes them to services and
// in its start-up checks. All static; reentrant except the cached decoding
// probe, whose worst race is running the probe twice.
//
// The numeric codes are the ones the services know: this build keeps the OS
// type code 2 of the desktop client; the texts describe the real system
// ("Linux 6.1.0 x86_64").
class UniSysInfo {
public:
    static constexpr int OS_WINDOWS = 1;
    static constexpr int OS_X = 2;
    static constexpr int OS_ANDROID = 3;
    static constexpr int OS_IOS = 4;

    // Results of getVDASupport().
    static constexpr int VDA_SUPPORTED = 0;
    static constexpr int VDA_HARDWARE_NOT_SUPPORTED = -1;
    static constexpr int VDA_CONFIGURATION_ERROR = -2;
    static constexpr int VDA_DECODER_FAILED = -3;
    static constexpr int VDA_INVALID_PARAMETER = -4;
    static constexpr int VDA_OTHER_ERROR = -5;

    // The OS code of this build: OS_X.
    static int getOSType();
    // 1 "Windows", 2 "OS X", 3 "Android", 4 "iOS", any other "UnknownOS".
    static const char* getOSTypeName(int code);
    // The kernel version (uname release "6.1.0-18-amd64" gives 6, 1, 0).
    // False, outputs untouched, when it can't be read.
    static bool getOSVersion(int* major, int* minor, int* revision);
    // False when the version can't be read; else version >= major.minor.revision.
    static bool isOSVersionAtLeast(int major, int minor, int revision);
    // "<system> <major>.<minor>.<revision> <machine>", e.g.
    // "Linux 6.1.0 x86_64"; " Unknown " replaces the version when it can't be
    // read and "Unknown arch" the machine.
    static UniStr getOSDescription();
    // The machine the kernel reports (uname machine: "x86_64", "aarch64");
    // empty when it can't be read.
    static UniStr getMachine();
    // The machine this program was built for, as uname names it ("x86_64"
    // for an x86-64 build), and whether a reported machine runs it (a 32-bit
    // x86 build also runs on "i686" and "x86_64").
    static const char* getBuildMachine();
    static bool runsBuildMachine(const char* machine);
    // The machine model (DMI product name, else the device-tree model); empty
    // when the system doesn't tell.
    static UniStr getHardwareModel();
    // Whether hardware H.264 decoding of 1080p streams is available: one of
    // the VDA_* codes, probed once per process. This build has no hardware
    // decoder back-end, so the probe reports VDA_HARDWARE_NOT_SUPPORTED.
    static int getVDASupport();
};

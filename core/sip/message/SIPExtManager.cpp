#include "sip/message/SIPExtManager.h"

#include <cstring>

namespace {

constexpr const char* kTags[] = {"100rel",
                                 "early-session",
                                 "eventlist",
                                 "from-change",
                                 "histinfo",
                                 "join",
                                 "norefersub",
                                 "path",
                                 "precondition",
                                 "pref",
                                 "privacy",
                                 "replaces",
                                 "resource-priority",
                                 "sdp-anat",
                                 "sec-agree",
                                 "tdialog",
                                 "timer"};
constexpr int kTagCount = static_cast<int>(sizeof kTags / sizeof kTags[0]);

}  // namespace

const char* SIPExtManager::optionTagName(int bit) {
    for (int i = 0; i < kTagCount; ++i) {
        if (bit == (1 << i)) return kTags[i];
    }
    return "?";
}

int SIPExtManager::optionTagFromName(const char* name) {
    if (!name) return 0;
    for (int i = 0; i < kTagCount; ++i) {
        if (std::strcmp(name, kTags[i]) == 0) return 1 << i;
    }
    return 0;
}

#pragma once

// The SIP option tags (Supported, Require, Unsupported) as bits; a set of
// tags is an OR of them.
class SIPExtManager {
public:
    static constexpr int TAG_100REL = 1;
    static constexpr int TAG_EARLY_SESSION = 2;
    static constexpr int TAG_EVENTLIST = 4;
    static constexpr int TAG_FROM_CHANGE = 8;
    static constexpr int TAG_HISTINFO = 16;
    static constexpr int TAG_JOIN = 32;
    static constexpr int TAG_NOREFERSUB = 64;
    static constexpr int TAG_PATH = 128;
    static constexpr int TAG_PRECONDITION = 256;
    static constexpr int TAG_PREF = 512;
    static constexpr int TAG_PRIVACY = 1024;
    static constexpr int TAG_REPLACES = 2048;
    static constexpr int TAG_RESOURCE_PRIORITY = 4096;
    static constexpr int TAG_SDP_ANAT = 8192;
    static constexpr int TAG_SEC_AGREE = 16384;
    static constexpr int TAG_TDIALOG = 32768;
    static constexpr int TAG_TIMER = 65536;

    // The tag of one bit, "?" for any other value.
    static const char* optionTagName(int bit);
    // The bit of a tag, compared case-sensitively; 0 for any other text.
    static int optionTagFromName(const char* name);
};

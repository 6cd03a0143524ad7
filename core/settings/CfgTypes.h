#pragma once

#include "capability/Capability.h"

// The vocabularies that the configuration values share with the rest of the
// core. Codec bits are the capability types of the capability model and the
// camera's pixel format is one PIXEL_FORMAT_ value of the video frames, so
// that a configured mask can be tested against a capability without any
// translation; the video-format bits and the change groups belong to the
// configuration alone.

// Video formats, one bit each. A format's key suffix ("enable" + name,
// "curPreferenceVideoFormat_" + name, ...) is its name as written here.
enum CfgVideoFormat : int {
    CFG_VF_SQCIF = 0x1,
    CFG_VF_QCIF = 0x2,
    CFG_VF_CIF = 0x4,
    CFG_VF_CIF4 = 0x8,
    CFG_VF_CIF16 = 0x10,
    CFG_VF_QHD = 0x20,
    CFG_VF_720P = 0x40,
    CFG_VF_1080P = 0x80,
    CFG_VF_1440P = 0x100,
    CFG_VF_4K_UHD = 0x200,
};

// Every format but CIF16; the formats preferred by default (SQCIF, QCIF, CIF,
// QHD); the basic set (SQCIF, QCIF, CIF).
constexpr int CFG_VF_ALLOWED_FULL = 0x3ef;
constexpr int CFG_VF_PREFERRED_FULL = 0x27;
constexpr int CFG_VF_BASIC = 0x7;
// The formats above 720p, which only high-end video may use.
constexpr int CFG_VF_HIGH_END = CFG_VF_1080P | CFG_VF_1440P | CFG_VF_4K_UHD;

// The codec classes of the configuration masks: the capability types, and
// the masks of every audio and every video class. Bits 0x40 and 0x8000 carry
// no codec.
constexpr int CFG_CODECS_AUDIO = 0xfbf;
constexpr int CFG_CODECS_VIDEO = 0x17000;
constexpr int CFG_CODECS_ALL = CFG_CODECS_AUDIO | CFG_CODECS_VIDEO;
// The presentation (H.239) codecs: H.263, H.264 and VP8.
constexpr int CFG_CODECS_PRESENTATION =
    Capability::TYPE_H263 | Capability::TYPE_H264 | Capability::TYPE_VP8;

// A named bit of one of the masks above.
struct CfgNamedBit {
    const char* name;
    int bit;
};

inline constexpr CfgNamedBit kCfgVideoFormats[] = {
    {"SQCIF", CFG_VF_SQCIF},   {"QCIF", CFG_VF_QCIF},   {"CIF", CFG_VF_CIF},
    {"CIF4", CFG_VF_CIF4},     {"CIF16", CFG_VF_CIF16}, {"QHD", CFG_VF_QHD},
    {"720P", CFG_VF_720P},     {"1080P", CFG_VF_1080P}, {"1440P", CFG_VF_1440P},
    {"4K_UHD", CFG_VF_4K_UHD},
};

inline constexpr CfgNamedBit kCfgCodecs[] = {
    {"G7231", Capability::TYPE_G7231},   {"G711A", Capability::TYPE_G711A},
    {"G711U", Capability::TYPE_G711U},   {"GSMFR", Capability::TYPE_GSM},
    {"G728", Capability::TYPE_G728},     {"G729", Capability::TYPE_G729},
    {"OPUS", Capability::TYPE_OPUS},     {"AMR", Capability::TYPE_AMR},
    {"G722", Capability::TYPE_G722},     {"G7221", Capability::TYPE_G7221},
    {"G7221C", Capability::TYPE_G7221C}, {"H261", Capability::TYPE_H261},
    {"H263", Capability::TYPE_H263},     {"H264", Capability::TYPE_H264},
    {"VP8", Capability::TYPE_VP8},
};

inline constexpr CfgNamedBit kCfgPresentationCodecs[] = {
    {"H263", Capability::TYPE_H263},
    {"H264", Capability::TYPE_H264},
    {"VP8", Capability::TYPE_VP8},
};

// The direction code of every per-codec and per-format setting (and of the
// three H.264 implementation preferences): bit 0 receive, bit 1 send, as the
// capability model's directions 0 to 3.
constexpr int CFG_DIR_NONE = 0;
constexpr int CFG_DIR_RECEIVE = Capability::DIR_RECEIVE;
constexpr int CFG_DIR_SEND = Capability::DIR_TRANSMIT;
constexpr int CFG_DIR_BOTH = Capability::DIR_RECEIVE_AND_TRANSMIT;

// The code of one bit from a receive and a send mask.
constexpr int cfgDirectionOf(int bit, int rxMask, int txMask) {
    return ((rxMask & bit) != 0 ? CFG_DIR_RECEIVE : 0) | ((txMask & bit) != 0 ? CFG_DIR_SEND : 0);
}

// Sets or clears the bit in both masks from bits 0 and 1 of the code, whatever
// else the number holds (the rule of the video-format keys).
constexpr void cfgApplyDirectionBits(int code, int bit, int& rxMask, int& txMask) {
    rxMask = (code & CFG_DIR_RECEIVE) != 0 ? (rxMask | bit) : (rxMask & ~bit);
    txMask = (code & CFG_DIR_SEND) != 0 ? (txMask | bit) : (txMask & ~bit);
}

// As above for a codec: only the codes 0 to 3 have an effect. False when the
// code was ignored.
constexpr bool cfgApplyDirectionCode(int code, int bit, int& rxMask, int& txMask) {
    if (code < CFG_DIR_NONE || code > CFG_DIR_BOTH) return false;
    cfgApplyDirectionBits(code, bit, rxMask, txMask);
    return true;
}

// The change groups of CfgParams::getChangeMask: which part of the core a
// difference concerns.
enum CfgChanged : int {
    CFG_CHANGED_APP = 0x01,
    CFG_CHANGED_AUDIO = 0x02,
    CFG_CHANGED_VIDEO = 0x04,
    CFG_CHANGED_CODECS = 0x08,
    CFG_CHANGED_NET = 0x10,
    CFG_CHANGED_RATES = 0x20,
    CFG_CHANGED_TUNNEL = 0x40,
    CFG_CHANGED_SIP = 0x80,
};

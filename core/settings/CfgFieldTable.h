#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "settings/CfgParams.h"

// The field table of CfgParams: one row per field, written once, saying how
// the field is compared (its change group), which key of the configuration
// file carries it with the condition under which load reads it, what a
// missing key gives and when save writes it, and which key of a provisioning
// reply sets it in the defaults. The record's comparison and change mask, the
// store's load and save and its reading of a provisioning reply all walk this
// table; what a row cannot say (a rule that joins several fields) is marked
// Special there and written out where it applies.
//
// Masks kept per direction (allowed or preferred formats and codecs) form
// pairs: the receive mask's row carries the key prefix and the bit family and
// names the send mask as its pair; each key (prefix + the bit's name) holds a
// direction code (CfgTypes.h). The send mask's row has no key of its own.

enum class CfgType : uint8_t { Bool, Int, Int64, Text, Colour, JsonArray, JsonObject };

// How a difference between two records counts in the change mask.
enum class CfgCompare : uint8_t {
    Exact,
    // ASCII letter case ignored (a host name).
    IgnoreCase,
    // Changed whenever either record names a device: two empty names alone
    // count as unchanged, so an apply naming the device opens it again.
    NamedDevice,
    // Only whether VRFO is on: enableVRFO or vrfoProvisioned.
    VrfoOn,
    // Counted only while the old record does not auto-select the interface.
    UnlessAutoSelect,
};

// The bits of the masks that a key family addresses.
enum class CfgBits : uint8_t { None, VideoFormats, Codecs, PresentationCodecs };

// Conditions of load: a row is read only when every condition of its set
// holds (in the record being loaded, or in the deployment).
enum CfgNeed : uint32_t {
    CFG_NEED_CFG_AUTOSTART = 1u << 0,         // enableCfgAutostart
    CFG_NEED_NOT_CARRIER = 1u << 1,           // not carrier-provisioned
    CFG_NEED_CARRIER = 1u << 2,               // carrier-provisioned
    CFG_NEED_CFG_CODECS = 1u << 3,            // enableCfgCodecs
    CFG_NEED_H224 = 1u << 4,                  // enableH224
    CFG_NEED_H239 = 1u << 5,                  // enableH239
    CFG_NEED_HIGH_END = 1u << 6,              // the core's high-end video switch
    CFG_NEED_CFG_NET = 1u << 7,               // enableCfgNet
    CFG_NEED_NO_FORCED_BW = 1u << 8,          // not forceAutoInBwControl
    CFG_NEED_SIP = 1u << 9,                   // enableSIP
    CFG_NEED_CFG_SIP = 1u << 10,              // enableCfgSIP
    CFG_NEED_NOT_PELLAMOR = 1u << 11,         // not the Pellamor service
    CFG_NEED_QOS = 1u << 12,                  // enableQoS
    CFG_NEED_SIGNALING_ENC = 1u << 13,        // enableCfgSignalingEncryption
    CFG_NEED_REGISTRAR = 1u << 14,            // enableRegistrar
    CFG_NEED_NO_FORCED_REGISTRAR = 1u << 15,  // not forceRegistrar
    CFG_NEED_OUTBOUND_PROXY = 1u << 16,       // enableOutboundProxy
    CFG_NEED_MEDIA_ENC = 1u << 17,            // enableCfgMediaEncryption
    CFG_NEED_NEVER = 1u << 31,                // written only
};

// What load takes when the key is absent.
enum class CfgMissing : uint8_t {
    // The field keeps its value.
    Keep,
    // The field keeps its value; an empty value keeps it too.
    KeepIfEmpty,
    // The row's missing text, read as the field's type.
    Value,
    // The SIP alias just read (the display name).
    SipAlias,
    // A rule of the store's own that joins several keys.
    Special,
};

// When save writes the key.
enum class CfgWrite : uint8_t {
    Always,
    Never,
    // "1" when on; the key is removed when off.
    WhenOn,
    // The key is removed when the value is empty.
    WhenNotEmpty,
    // Only with the core's high-end video switch.
    HighEndOnly,
    // Only in debugMode.
    DebugOnly,
    // Only when carrier-provisioned.
    CarrierOnly,
    // Always, but empty when carrier-provisioned.
    EmptyUnderCarrier,
    // A rule of the store's own.
    Special,
};

// Whether the value is a secret kept protected at rest, and the older form in
// which the file may still hold it.
enum class CfgSecret : uint8_t { None, LegacyPlain, LegacyBase64 };

// How a provisioning reply sets the field in the defaults.
enum class CfgProvRule : uint8_t {
    None,
    // Present: the value read as the field's type (a bool is a non-zero
    // number); absent: the row's absent text, or the field keeps its value.
    Value,
    // As Value, with the text trimmed of spaces.
    Trimmed,
    // A rule of the store's own (families, ranges, derived values).
    Special,
};

// A pointer to one member of CfgParams of any of the table's types.
class CfgMember {
public:
    constexpr CfgMember() : type_(CfgType::Bool), bool_(nullptr) {}
    constexpr CfgMember(bool CfgParams::*p) : type_(CfgType::Bool), bool_(p) {}
    constexpr CfgMember(int CfgParams::*p) : type_(CfgType::Int), int_(p) {}
    constexpr CfgMember(int64_t CfgParams::*p) : type_(CfgType::Int64), int64_(p) {}
    constexpr CfgMember(UniStr CfgParams::*p) : type_(CfgType::Text), text_(p) {}
    constexpr CfgMember(UniColor CfgParams::*p) : type_(CfgType::Colour), colour_(p) {}
    constexpr CfgMember(JSON_array CfgParams::*p) : type_(CfgType::JsonArray), array_(p) {}
    constexpr CfgMember(JSON_object CfgParams::*p) : type_(CfgType::JsonObject), object_(p) {}

    constexpr CfgType type() const { return type_; }

    // The member of a record; only the accessor of the member's own type may
    // be called.
    bool& boolOf(CfgParams& p) const { return p.*bool_; }
    const bool& boolOf(const CfgParams& p) const { return p.*bool_; }
    int& intOf(CfgParams& p) const { return p.*int_; }
    const int& intOf(const CfgParams& p) const { return p.*int_; }
    int64_t& int64Of(CfgParams& p) const { return p.*int64_; }
    const int64_t& int64Of(const CfgParams& p) const { return p.*int64_; }
    UniStr& textOf(CfgParams& p) const { return p.*text_; }
    const UniStr& textOf(const CfgParams& p) const { return p.*text_; }
    UniColor& colourOf(CfgParams& p) const { return p.*colour_; }
    const UniColor& colourOf(const CfgParams& p) const { return p.*colour_; }
    JSON_array& arrayOf(CfgParams& p) const { return p.*array_; }
    const JSON_array& arrayOf(const CfgParams& p) const { return p.*array_; }
    JSON_object& objectOf(CfgParams& p) const { return p.*object_; }
    const JSON_object& objectOf(const CfgParams& p) const { return p.*object_; }

    // Where the member lies in a record, and its size and alignment.
    size_t offsetIn(const CfgParams& p) const;
    size_t size() const;
    size_t alignment() const;

private:
    CfgType type_;
    union {
        bool CfgParams::*bool_;
        int CfgParams::*int_;
        int64_t CfgParams::*int64_;
        UniStr CfgParams::*text_;
        UniColor CfgParams::*colour_;
        JSON_array CfgParams::*array_;
        JSON_object CfgParams::*object_;
    };
};

// One row. Built with cfgField() and the setters below, which read as the
// columns of the table.
struct CfgField {
    const char* name = nullptr;
    CfgMember member;
    int group = 0;  // CfgChanged bits; 0: not compared
    CfgCompare compare = CfgCompare::Exact;

    // The mask family: the bits the keys address and the send mask.
    CfgBits bits = CfgBits::None;
    int CfgParams::*pair = nullptr;

    // The configuration file.
    const char* fileKey = nullptr;  // a key, or the prefix of a family
    uint32_t need = 0;              // CfgNeed bits
    CfgMissing missing = CfgMissing::Keep;
    const char* missingText = nullptr;
    CfgWrite write = CfgWrite::Always;
    CfgSecret secret = CfgSecret::None;

    // The provisioning reply.
    const char* provKey = nullptr;  // a key, or the prefix of a family
    CfgProvRule prov = CfgProvRule::None;
    const char* provAbsent = nullptr;  // what an absent key gives; null keeps

    constexpr CfgField inFile(const char* key, uint32_t conditions = 0) const {
        CfgField f = *this;
        f.fileKey = key;
        f.need = conditions;
        return f;
    }
    constexpr CfgField missingGives(const char* text) const {
        CfgField f = *this;
        f.missing = CfgMissing::Value;
        f.missingText = text;
        return f;
    }
    constexpr CfgField whenMissing(CfgMissing rule) const {
        CfgField f = *this;
        f.missing = rule;
        return f;
    }
    constexpr CfgField written(CfgWrite rule) const {
        CfgField f = *this;
        f.write = rule;
        return f;
    }
    constexpr CfgField protectedAtRest(CfgSecret legacyForm) const {
        CfgField f = *this;
        f.secret = legacyForm;
        return f;
    }
    constexpr CfgField comparedAs(CfgCompare rule) const {
        CfgField f = *this;
        f.compare = rule;
        return f;
    }
    constexpr CfgField family(CfgBits which, int CfgParams::*sendMask) const {
        CfgField f = *this;
        f.bits = which;
        f.pair = sendMask;
        return f;
    }
    constexpr CfgField provisioned(const char* key, CfgProvRule rule = CfgProvRule::Value,
                                   const char* absent = nullptr) const {
        CfgField f = *this;
        f.provKey = key;
        f.prov = rule;
        f.provAbsent = absent;
        return f;
    }
};

constexpr CfgField cfgField(const char* name, CfgMember member, int group) {
    CfgField f;
    f.name = name;
    f.member = member;
    f.group = group;
    return f;
}

// The table, in the record's order.
std::span<const CfgField> cfgFieldTable();
// The row of a field name, or null.
const CfgField* cfgFindField(const char* name);
// The row of a field that has one (a name the caller writes out).
const CfgField& cfgRow(const char* name);
// A text read as the row's type into the record: a bool is a non-zero
// number, numbers read as atoi does, a colour as RRGGBBAA hexadecimal; JSON
// members take nothing this way.
void cfgAssignText(const CfgField& field, const UniStrAbstract& text, CfgParams& values);
// The field's value as text, the form cfgAssignText reads (a bool "1" or
// "0", numbers in decimal, a colour as RRGGBBAA hexadecimal, JSON members
// printed). Secrets come out in the clear: callers that show it to a person
// mask them.
std::string cfgFieldText(const CfgField& field, const CfgParams& values);
// The named bits of a family (empty for None).
std::span<const CfgNamedBit> cfgBitsOf(CfgBits family);

// Whether the field holds the same value in both records (JSON members by
// their text).
bool cfgFieldEquals(const CfgField& field, const CfgParams& a, const CfgParams& b);

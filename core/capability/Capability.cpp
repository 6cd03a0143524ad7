#include "capability/Capability.h"

#include <climits>

#include "base/text/UniStrBuf.h"
#include "capability/detail/CapabilityJsonReader.h"
#include "capability/detail/CapabilityVideoAccess.h"
#include "log/json/JSON_primitive.h"
#include "rtp/shared/RtpSessionTypes.h"
#include "rtp/srtp/SrtpCryptoSuites.h"

namespace {

// One row of the type table: printed name, JSON "class" value, H.245 name,
// SDP encoding name, default clock rate.
struct TypeInfo {
    int32_t type;
    const char* name;
    const char* jsonName;
    const char* h245Name;
    const char* encodingName;
    int32_t clockRate;
};

// Three printed names differ from their JSON values on purpose (G723/G7231,
// GSM/GSMFR, G722/G722-64k), and "MPX_H223 " and "h223Capability " end in a
// blank: peers and stored JSON know them so.
constexpr TypeInfo kTypes[] = {
    {Capability::TYPE_G7231, "G723", "G7231", "g7231", "G723", 8000},
    {Capability::TYPE_G711A, "G711A", "G711A", "g711Alaw64k", "PCMA", 8000},
    {Capability::TYPE_G711U, "G711U", "G711U", "g711Ulaw64k", "PCMU", 8000},
    {Capability::TYPE_GSM, "GSM", "GSMFR", "gsmFullRate", "GSM", 8000},
    {Capability::TYPE_G728, "G728", "G728", "g728", "G728", 8000},
    {Capability::TYPE_G729, "G729", "G729", "g729", "G729", 8000},
    {Capability::TYPE_OPUS, "OPUS", "OPUS", "opus", "opus", 48000},
    {Capability::TYPE_AMR, "AMR", "AMR", "amr", "AMR", 8000},
    {Capability::TYPE_G722, "G722", "G722-64k", "g722-64k", "G722", 8000},
    {Capability::TYPE_G7221, "G7221", "G7221", "g7221", "G7221", 16000},
    {Capability::TYPE_G7221C, "G7221C", "G7221C", "g7221c", "G7221", 32000},
    {Capability::TYPE_H261, "H261", "H261", "h261VideoCapability", "H261", 90000},
    {Capability::TYPE_H263, "H263", "H263", "h263VideoCapability", "H263", 90000},
    {Capability::TYPE_H264, "H264", "H264", "h264VideoCapability", "H264", 90000},
    {Capability::TYPE_RTVIDEO, "RTVIDEO", "RTVIDEO", "rtvideoVideoCapability", "x-rtvc1", 90000},
    {Capability::TYPE_VP8, "VP8", "VP8", "vp8VideoCapability", "VP8", 90000},
    {Capability::TYPE_FEC, "?", "UNKNOWN", "ulpfec", "ulpfec", -1},
    {Capability::TYPE_H224, "H224", "H224", "h224", "H224", 8000},
    {Capability::TYPE_UI_BASICSTRING, "UI_BASICSTRING", "UI_BASICSTRING", "basicString", "", -1},
    {Capability::TYPE_UI_GENERALSTRING, "UI_GENERALSTRING", "UI_GENERALSTRING", "generalString", "",
     -1},
    {Capability::TYPE_UI_HOOKFLASH, "UI_HOOKFLASH", "UI_HOOKFLASH", "hookflash", "", -1},
    {Capability::TYPE_UI_IA5STRING, "UI_IA5STRING", "UI_IA5STRING", "iA5String", "", -1},
    {Capability::TYPE_UI_DTMF, "UI_DTMF", "UI_DTMF", "dtmf", "", -1},
    {Capability::TYPE_UI_RFC2833, "UI_RFC2833", "UI_RFC2833", "RFC2833", "telephone-event", 8000},
    {Capability::TYPE_CTRL_H239, "CTRL_H239", "CTRL_H239", "h239ControlCapability", "", -1},
    {Capability::TYPE_MPX_H223, "?", "MPX_H223 ", "h223Capability ", "", -1},
    {Capability::TYPE_MPX_H2250, "?", "MPX_H2250", "h2250Capability", "", -1},
};

constexpr TypeInfo kUnknownType = {0, "?", "UNKNOWN", "", "", -1};

const TypeInfo& typeInfo(int type) {
    for (const TypeInfo& info : kTypes) {
        if (info.type == type) return info;
    }
    return kUnknownType;
}

struct ClassInfo {
    int32_t mediaClass;
    const char* jsonName;
    const char* sdpMediaType;
    int32_t types;
};

constexpr ClassInfo kClasses[] = {
    {Capability::CLASS_GENERIC, "GENERIC", "", 0},
    {Capability::CLASS_AUDIO, "AUDIO", "audio", 0xFBF},
    {Capability::CLASS_VIDEO, "VIDEO", "video", 0x1F000},
    {Capability::CLASS_DATA, "DATA", "application", 0x40000},
    {Capability::CLASS_NONSTANDARD, "NONSTANDARD", "nonstandard", 0},
    {Capability::CLASS_USERINPUT, "USERINPUT", "userinput", 0x3F00000},
    {Capability::CLASS_CONTROL, "CONTROL", "", 0x4000000},
};

constexpr ClassInfo kUnknownClass = {0, "UNKNOWN", "", 0};

const ClassInfo& classInfo(int mediaClass) {
    for (const ClassInfo& info : kClasses) {
        if (info.mediaClass == mediaClass) return info;
    }
    return kUnknownClass;
}

constexpr const char* kDirectionJsonNames[] = {"UNKNOWN", "RECEIVE", "TRANSMIT",
                                               "RECEIVE_AND_TRANSMIT", "INACTIVE"};
constexpr int kDirectionCount = 5;

// Bit rate in units of 100 bit/s to bit/s for JSON, -1 for unknown.
long long bitRateBps(int units) {
    return units < 0 ? -1 : static_cast<long long>(units) * 100;
}

}  // namespace

Capability::Capability(int type) : type_(type) {}

Capability* Capability::clone() const {
    return cloneInto(new Capability(type_));
}

bool Capability::setDirection(int direction) {
    direction_ = direction;
    return true;
}

const char* Capability::getDirectionName() const {
    return directionShortName(direction_);
}

UniStr Capability::getSdpMediaType() const {
    if (!sdpMediatype_.isEmpty()) return sdpMediatype_;
    return UniStr(sdpMediaTypeName(getClass()));
}

UniStr Capability::getH245Name() const {
    if (!name_.isEmpty()) return name_;
    return UniStr(h245Name(getType()));
}

UniStr Capability::getName() const {
    if (!name_.isEmpty()) return name_;
    return getEncodingName();
}

UniStr Capability::getTypeName() const {
    return UniStr(typeName(getType()));
}

int Capability::getPayloadType() const {
    return payloadType_ >= 0 ? payloadType_ : getDefaultPayloadType();
}

bool Capability::setAnnexes(const UniStrAbstract& /*letters*/, bool /*enable*/) {
    return false;
}

int Capability::getEffectiveClockRate() const {
    return clockRate_ == -1 ? getDefaultClockRate() : clockRate_;
}

int Capability::getPacketizationOverhead(int /*kind*/) const {
    return -1;
}

UniStr Capability::toString(bool verbose) const {
    UniStrBuf out;
    const int roles = uni_detail::capabilityH239Roles(*this);
    if (roles != -1) {
        out.append("H239");
        if (roles & 2) out.append('L');
        if (roles & 1) out.append('P');
        out.append('-');
    }
    const UniStr typeText = getTypeName();
    out.append(typeText.isEmpty() ? UniStr("?") : typeText);
    const UniStr annexes = getAnnexes();
    if (!annexes.isEmpty()) {
        out.append('/');
        out.append(annexes);
    }
    out.append('@');
    out.append(getMaxBitRate());
    out.append('H');
    if (!verbose) return UniStr(out);

    out.append(' ');
    const char* dirName = getDirectionName();
    if (dirName != nullptr && dirName[0] != '\0') {
        out.append(dirName);
        out.append(' ');
    }
    out.append("PT=");
    const int pt = getPayloadType();
    if (pt < 0) {
        out.append("dyn");
    } else {
        out.append(pt);
    }
    const int clock = getEffectiveClockRate();
    if (clock >= 0) {
        out.append(' ');
        if (clock % 1000 == 0) {
            out.append(clock / 1000);
            out.append("KHz");
        } else {
            out.append(clock);
            out.append("Hz");
        }
    }
    if (direction_ >= 0 && direction_ < kDirectionCount) {
        out.append(" dir[");
        out.append(kDirectionJsonNames[direction_]);
        out.append(']');
    }
    if (rtcpFlags_ != 0) {
        out.append(" RTCP=");
        out.append(RtpSessionTypes::rtcpFlagsToString(static_cast<int>(rtcpFlags_)));
    }
    out.append(" crypt=");
    out.append(SrtpCryptoSuites::cryptoSuitesToString(static_cast<int>(cryptoSuites_)));
    const UniStr details = getDetails();
    if (!details.isEmpty()) out.append(details);
    return UniStr(out);
}

JSON_object Capability::toJSON() const {
    JSON_object json;
    capJsonPut(json, "name", name_);
    capJsonPut(json, "class", typeJsonName(getType()));
    capJsonPut(json, "type", classJsonName(getClass()));
    capJsonPut(json, "dir", directionJsonName(getDirection()));
    capJsonPut(json, "rtcpFlags", static_cast<unsigned int>(getRtcpFlags()));
    capJsonPut(json, "sdpMediatype", getSdpMediaType());
    capJsonPut(json, "payloadType", getPayloadType());
    capJsonPut(json, "clockRate", getEffectiveClockRate());
    capJsonPut(json, "defaultClockRate", getDefaultClockRate());
    capJsonPut(json, "programID", static_cast<int>(programID_));
    capJsonPut(json, "controlURL", getControlURL());
    capJsonPut(json, "minBandwidthBps", bitRateBps(getMinBitRate()));
    capJsonPut(json, "maxBandwidthBps", bitRateBps(getMaxBitRate()));
    return json;
}

bool Capability::fromJSON(const JSON_object& json) {
    CapabilityJsonReader reader(json, "Capability");

    UniStr name;
    reader.readString("name", name);
    name_ = name;

    UniStr text;
    mediaClass_ = CLASS_NONE;
    if (reader.readString("type", text)) {
        for (const ClassInfo& info : kClasses) {
            if (text.equals(info.jsonName)) mediaClass_ = info.mediaClass;
        }
    }

    direction_ = DIR_UNKNOWN;
    text = UniStr();
    if (reader.readString("dir", text)) {
        for (int d = DIR_RECEIVE; d < kDirectionCount; ++d) {
            if (text.equals(kDirectionJsonNames[d])) direction_ = d;
        }
    }

    reader.readUInt("rtcpFlags", rtcpFlags_);
    reader.readString("sdpMediatype", sdpMediatype_);
    reader.readInt("payloadType", payloadType_);
    // The writer's "clockRate" is the effective rate; only "clockRate_" is read.
    reader.readInt("clockRate_", clockRate_);
    reader.readInt("programID", programID_);
    reader.readString("controlURL", controlURL_);
    return reader.ok();
}

void Capability::copyTo(Capability& target) const {
    if (&target == this) return;
    target.type_ = type_;
    target.direction_ = direction_;
    target.mediaClass_ = mediaClass_;
    target.name_ = name_;
    target.sdpMediatype_ = sdpMediatype_;
    target.payloadType_ = payloadType_;
    target.clockRate_ = clockRate_;
    target.programID_ = programID_;
    target.rtcpFlags_ = rtcpFlags_;
    target.controlURL_ = controlURL_;
    target.cryptoSuites_ = cryptoSuites_;
}

void Capability::markOrdered(long long mine, long long theirs, bool& plus, bool& minus) {
    if (mine > theirs) plus = true;
    if (mine < theirs) minus = true;
}

void Capability::markSubset(uint32_t mine, uint32_t theirs, bool& plus, bool& minus) {
    if (mine == theirs) return;
    if ((mine & theirs) == mine) {
        plus = true;
    } else if ((mine & theirs) == theirs) {
        minus = true;
    }
}

int Capability::resultOfMarks(bool plus, bool minus) {
    if (plus && minus) return COMPARE_INCOMPARABLE;
    if (plus) return COMPARE_PLUS;
    if (minus) return COMPARE_MINUS;
    return COMPARE_EQUAL;
}

bool Capability::takeMarks(int result, bool& plus, bool& minus) {
    if (result < COMPARE_MINUS) return false;
    if (result == COMPARE_PLUS) plus = true;
    if (result == COMPARE_MINUS) minus = true;
    return true;
}

int Capability::compare(const Capability& other, int mask) const {
    bool plus = false;
    bool minus = false;
    if (!(mask & MASK_CLOCKRATE)) markOrdered(clockRate_, other.clockRate_, plus, minus);
    if (!(mask & MASK_DIRECTION)) {
        markSubset(static_cast<uint32_t>(direction_), static_cast<uint32_t>(other.direction_), plus,
                   minus);
    }
    if (!(mask & MASK_RTCPFLAGS)) markSubset(rtcpFlags_, other.rtcpFlags_, plus, minus);
    if (!(mask & MASK_CRYPTOSUITES)) markSubset(cryptoSuites_, other.cryptoSuites_, plus, minus);
    if (!(mask & MASK_PAYLOADTYPE)) markOrdered(payloadType_, other.payloadType_, plus, minus);
    if (!(mask & MASK_PROGRAMID) && programID_ != other.programID_) return COMPARE_INCOMPARABLE;
    if (!(mask & MASK_CONTROLURL) && !(controlURL_ == other.controlURL_)) {
        return COMPARE_INCOMPARABLE;
    }
    return resultOfMarks(plus, minus);
}

bool Capability::isUsable(int mask) const {
    return (mask & MASK_CLOCKRATE) || clockRate_ > 0;
}

void Capability::intersect(const Capability& other, int mask) {
    if (!(mask & MASK_CLOCKRATE) && other.clockRate_ < clockRate_) clockRate_ = other.clockRate_;
    if (!(mask & MASK_DIRECTION)) direction_ &= other.direction_;
    if (!(mask & MASK_RTCPFLAGS)) rtcpFlags_ &= other.rtcpFlags_;
    if (!(mask & MASK_CRYPTOSUITES)) cryptoSuites_ &= other.cryptoSuites_;
}

// --- tables ----------------------------------------------------------------

const char* Capability::typeName(int type) {
    return typeInfo(type).name;
}
const char* Capability::typeJsonName(int type) {
    return typeInfo(type).jsonName;
}
const char* Capability::h245Name(int type) {
    return typeInfo(type).h245Name;
}
const char* Capability::encodingName(int type) {
    return typeInfo(type).encodingName;
}
int Capability::defaultClockRate(int type) {
    return typeInfo(type).clockRate;
}

bool Capability::typeFromJsonName(const UniStrAbstract& text, int& type) {
    if (text.equals(kUnknownType.jsonName)) {
        type = TYPE_NONE;
        return true;
    }
    for (const TypeInfo& info : kTypes) {
        if (text.equals(info.jsonName)) {
            type = info.type;
            return true;
        }
    }
    return false;
}

UniStr Capability::typeMaskToString(int mask) {
    UniStrBuf out;
    for (int bit = 0; bit <= 30; ++bit) {
        const int value = 1 << bit;
        if (!(mask & value)) continue;
        if (!out.isEmpty()) out.append(' ');
        out.append(typeName(value));
    }
    return UniStr(out);
}

int Capability::typesOfClass(int mediaClass) {
    return classInfo(mediaClass).types;
}
const char* Capability::classJsonName(int mediaClass) {
    return classInfo(mediaClass).jsonName;
}
const char* Capability::sdpMediaTypeName(int mediaClass) {
    return classInfo(mediaClass).sdpMediaType;
}

int Capability::classFromSdpMediaType(const UniStrAbstract& mediaType) {
    if (mediaType.isEmpty()) return CLASS_NONE;
    for (const ClassInfo& info : kClasses) {
        if (info.sdpMediaType[0] != '\0' && mediaType.equalsIgnoreCase(info.sdpMediaType)) {
            return info.mediaClass;
        }
    }
    return CLASS_NONE;
}

const char* Capability::directionShortName(int direction) {
    switch (direction) {
        case DIR_RECEIVE:
            return "RX";
        case DIR_TRANSMIT:
            return "TX";
        case DIR_RECEIVE_AND_TRANSMIT:
            return "RX&TX";
        default:
            return "";
    }
}

const char* Capability::directionJsonName(int direction) {
    if (direction < 0 || direction >= kDirectionCount) return kDirectionJsonNames[0];
    return kDirectionJsonNames[direction];
}

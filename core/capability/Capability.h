#pragma once

#include <cstdint>

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"
#include "log/json/JSON_object.h"

// One media format that a party can receive or send: a codec, a user-input
// method, a data or control protocol or a multiplex, with its media class,
// direction, RTP payload type and clock rate, bit-rate bounds, SRTP crypto
// suites and RTCP features, and the H.245 and SDP names it travels under.
//
// Every concrete capability derives from this class; the class may also be
// used directly as a generic capability. Capabilities are reference counted:
// constructors, clone() and createByType() hand out the first reference.
// A capability has no lock; only its count changes atomically.
//
// Bit rates inside the capability model are counted in units of 100 bit/s
// (-1 unknown); only the JSON form converts them to bit/s.
//
// Reading JSON: the object's class fixes its type, so a reader creates the
// object first (createByType, or createFromJSON which dispatches on the
// "class" member) and then calls fromJSON. fromJSON changes a field only for
// a member present with a value of the right kind; a member present with the
// wrong kind (or an integer outside the field's range) is left out, logged,
// and makes fromJSON answer false.
class Capability : public ReferencedObject {
public:
    // Type bits (`CapabilityType`); one bit per type. 64, 0x80000, 0x8000000
    // and 0x10000000 belong to no type.
    enum CapabilityType : int32_t {
        TYPE_NONE = 0,
        TYPE_G7231 = 0x1,
        TYPE_G711A = 0x2,
        TYPE_G711U = 0x4,
        TYPE_GSM = 0x8,
        TYPE_G728 = 0x10,
        TYPE_G729 = 0x20,
        TYPE_OPUS = 0x80,
        TYPE_AMR = 0x100,
        TYPE_G722 = 0x200,
        TYPE_G7221 = 0x400,
        TYPE_G7221C = 0x800,
        TYPE_H261 = 0x1000,
        TYPE_H263 = 0x2000,
        TYPE_H264 = 0x4000,
        TYPE_RTVIDEO = 0x8000,
        TYPE_VP8 = 0x10000,
        TYPE_FEC = 0x20000,  // forward error correction ("ulpfec")
        TYPE_H224 = 0x40000,
        TYPE_UI_BASICSTRING = 0x100000,
        TYPE_UI_GENERALSTRING = 0x200000,
        TYPE_UI_HOOKFLASH = 0x400000,
        TYPE_UI_IA5STRING = 0x800000,
        TYPE_UI_DTMF = 0x1000000,
        TYPE_UI_RFC2833 = 0x2000000,
        TYPE_CTRL_H239 = 0x4000000,
        TYPE_MPX_H223 = 0x20000000,
        TYPE_MPX_H2250 = 0x40000000,
    };

    // Media classes (`CapabilityClass`); 0 is none (the multiplex classes).
    enum CapabilityClass : int32_t {
        CLASS_NONE = 0,
        CLASS_GENERIC = 1,
        CLASS_AUDIO = 2,
        CLASS_VIDEO = 4,
        CLASS_DATA = 8,
        CLASS_NONSTANDARD = 16,
        CLASS_USERINPUT = 32,
        CLASS_CONTROL = 64,
    };

    // Directions (`CapabilityDirection`); 1 to 3 act as a bit set.
    enum CapabilityDirection : int32_t {
        DIR_UNKNOWN = 0,
        DIR_RECEIVE = 1,
        DIR_TRANSMIT = 2,
        DIR_RECEIVE_AND_TRANSMIT = 3,
        DIR_INACTIVE = 4,
    };

    // Bits of the compare and intersect masks: a set bit leaves the field out.
    // Bits from 0x10000 upward belong to the subclasses.
    static constexpr int MASK_CLOCKRATE = 0x1;  // also: isUsable ignores the clock rate
    static constexpr int MASK_DIRECTION = 0x2;
    static constexpr int MASK_PAYLOADTYPE = 0x4;
    static constexpr int MASK_PROGRAMID = 0x8;
    static constexpr int MASK_CONTROLURL = 0x10;
    static constexpr int MASK_RTCPFLAGS = 0x20;
    static constexpr int MASK_CRYPTOSUITES = 0x40;
    static constexpr int MASK_FIRST_SUBCLASS_BIT = 0x10000;

    // Results of compare(): 0 equal, 1 or -1 ordered, -2 not comparable.
    static constexpr int COMPARE_EQUAL = 0;
    static constexpr int COMPARE_PLUS = 1;
    static constexpr int COMPARE_MINUS = -1;
    static constexpr int COMPARE_INCOMPARABLE = -2;

    // Kind argument of getPacketizationOverhead: RTP over UDP and IP.
    static constexpr int OVERHEAD_RTP_UDP_IP = 1;

    // The logger category of the capability model.
    static constexpr const char* kLoggerName = "libquenbittlc.Capability";

    explicit Capability(int type);
    ~Capability() override = default;

    // --- virtual operations, in slot order ----------------------------------
    // A new object of the same class (count 1), filled by copyTo.
    virtual Capability* clone() const;
    virtual int getType() const { return type_; }
    virtual bool setDirection(int direction);
    virtual int getDirection() const { return direction_; }
    // "RX", "TX", "RX&TX" or "".
    virtual const char* getDirectionName() const;
    virtual int getClass() const { return mediaClass_; }
    virtual uint32_t getCryptoSuites() const { return cryptoSuites_; }
    virtual void setCryptoSuites(uint32_t suites) { cryptoSuites_ = suites; }
    virtual void setSdpMediaType(const UniStrAbstract& mediaType) { sdpMediatype_ = mediaType; }
    // The explicit media type, else the class's default one.
    virtual UniStr getSdpMediaType() const;
    virtual void setName(const UniStrAbstract& name) { name_ = name; }
    // name when set, else the type's H.245 name.
    virtual UniStr getH245Name() const;
    // name when set, else getEncodingName().
    virtual UniStr getName() const;
    virtual UniStr getTypeName() const;
    // Units of 100 bit/s; -1 unknown.
    virtual int getMaxBitRate() const { return -1; }
    virtual int getMinBitRate() const { return -1; }
    // The static RTP payload type of the class, or -1.
    virtual int getDefaultPayloadType() const { return -1; }
    // The explicit payload type when not negative, else the default one.
    virtual int getPayloadType() const;
    virtual void setPayloadType(int payloadType) { payloadType_ = payloadType; }
    virtual int getDefaultClockRate() const { return defaultClockRate(getType()); }
    virtual void setClockRate(int clockRate) { clockRate_ = clockRate; }
    virtual void setProgramID(int programID) { programID_ = programID; }
    // Base: changes nothing and answers false.
    virtual bool setAnnexes(const UniStrAbstract& letters, bool enable);
    virtual UniStr getAnnexes() const { return UniStr(); }
    virtual void setControlURL(const UniStrAbstract& url) { setControlURL(url.c_str()); }
    virtual void setControlURL(const char* url) { controlURL_ = url; }
    virtual UniStr getControlURL() const { return controlURL_; }
    virtual void setRtcpFlags(uint32_t flags) { rtcpFlags_ = flags; }
    virtual uint32_t getRtcpFlags() const { return rtcpFlags_; }
    // Short form "G711U@640H"; verbose adds direction, payload type, clock
    // rate, dir[...], RTCP flags, crypto suites and getDetails().
    virtual UniStr toString(bool verbose) const;
    // The SDP encoding name of the type.
    virtual UniStr getEncodingName() const { return encodingName(getType()); }
    // Bit/s that the packet headers add for the kind (OVERHEAD_RTP_UDP_IP);
    // -1 for other kinds and for the base.
    virtual int getPacketizationOverhead(int kind) const;
    virtual JSON_object toJSON() const;
    virtual bool fromJSON(const JSON_object& json);
    // Copies every base field, the type included.
    virtual void copyTo(Capability& target) const;
    // COMPARE_* result over the fields whose mask bit is clear.
    virtual int compare(const Capability& other, int mask) const;
    // True when mask bit 1 is set or clockRate is above 0.
    virtual bool isUsable(int mask) const;
    // Narrows this capability to what the other also offers.
    virtual void intersect(const Capability& other, int mask);
    virtual UniStr getDetails() const { return UniStr(); }

    // --- plain accessors of stored fields ----------------------------------
    // The stored clock rate (-1: the type's default applies).
    int getClockRate() const { return clockRate_; }
    // The stored clock rate, or the default one when it is -1.
    int getEffectiveClockRate() const;
    int getProgramID() const { return programID_; }
    // The stored payload type (negative: the default applies).
    int getExplicitPayloadType() const { return payloadType_; }
    // The stored name (possibly empty).
    const UniStr& getStoredName() const { return name_; }

    // --- tables --------------------------------------------------------------
    // A new object (count 1) of the class the type names; GSM, FEC and unknown
    // types give a generic capability of type 0. Never null.
    static Capability* createByType(int type);
    // A new capability read from its JSON form: the "class" member picks the
    // class (createByType), then fromJSON reads the rest. Null, with a log
    // line, when "class" is missing, not a string or names no type, or when
    // fromJSON refuses a member.
    static Capability* createFromJSON(const JSON_object& json);

    // Printed type name ("?" for none).
    static const char* typeName(int type);
    // JSON "class" value ("UNKNOWN" for none; "MPX_H223 " keeps its blank).
    static const char* typeJsonName(int type);
    // The type whose JSON "class" value is exactly the text; false for none.
    // "UNKNOWN" gives type 0.
    static bool typeFromJsonName(const UniStrAbstract& text, int& type);
    static const char* h245Name(int type);
    static const char* encodingName(int type);
    // Hz; -1 for none.
    static int defaultClockRate(int type);
    // Type names of the set bits from 1 up, separated by one blank; "?" for a
    // bit without a type name.
    static UniStr typeMaskToString(int mask);
    static int typesOfClass(int mediaClass);
    // JSON "type" text of a class ("UNKNOWN" for none).
    static const char* classJsonName(int mediaClass);
    // The default SDP media type of a class ("" for none) and back (case
    // insensitive; 0 for none).
    static const char* sdpMediaTypeName(int mediaClass);
    static int classFromSdpMediaType(const UniStrAbstract& mediaType);
    // "RX", "TX", "RX&TX" or "".
    static const char* directionShortName(int direction);
    // JSON "dir" text ("UNKNOWN" for none).
    static const char* directionJsonName(int direction);
    // The payload type that the SDP offer writer and the media handlers give.
    static int getPreferredPayloadType(const Capability& cap);

protected:
    // The clone() idiom: fills a fresh object of the caller's class with this
    // capability's fields and hands it out.
    Capability* cloneInto(Capability* copy) const {
        copyTo(*copy);
        return copy;
    }
    // Compares the two values as an ordered field: above sets plus, below minus.
    static void markOrdered(long long mine, long long theirs, bool& plus, bool& minus);
    // Compares two bit sets: a proper subset of the other's sets plus, a proper
    // superset minus, equal or unrelated sets nothing.
    static void markSubset(uint32_t mine, uint32_t theirs, bool& plus, bool& minus);
    // Folds the marks into a COMPARE_* result.
    static int resultOfMarks(bool plus, bool minus);
    // Sets the marks from a base result (1 or -1); false for -2.
    static bool takeMarks(int result, bool& plus, bool& minus);

    int32_t type_;
    int32_t direction_ = DIR_UNKNOWN;
    int32_t mediaClass_ = CLASS_NONE;
    UniStr name_;
    UniStr sdpMediatype_;
    int32_t payloadType_ = -1;
    int32_t clockRate_ = -1;
    int32_t programID_ = -1;
    uint32_t rtcpFlags_ = 0;
    UniStr controlURL_;
    uint32_t cryptoSuites_ = 0;
};

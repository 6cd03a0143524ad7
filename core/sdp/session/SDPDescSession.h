#pragma once

#include <vector>

#include "base/container/TUniVector.h"
#include "base/object/ReferencedObject.h"
#include "base/object/UniRef.h"
#include "base/text/UniStr.h"

class AuthCertificate;
class CapSet;
class Capability;
class CapabilityAudio;
class CapabilityVideo;
class DSocketAddr;
class SDPCallHandler;
class SDPField;
class SDPFieldA;
class SDPFieldA_fmtp;
class SDPFieldA_rtpmap;
class SDPFieldA_tcap;
class SDPFieldM;
class SDPMediumHandler;
class UniLogger;

// One SDP text held as an ordered list of line objects.
//
// Order (kept by addField, the only way lines enter): all session-level lines
// first, by type code; then each media section, its m= line followed by its
// other lines by type code; equal type codes in the order they were added. So
// the printed text follows the RFC 4566 letter order whatever order the parsed
// text had.
//
// Parsing is lenient: a line that is not "<letter>=" is skipped with a WARN
// line and makes parse() report false; a letter without a line class is
// skipped silently; values a line class cannot read still give a line. A
// description holds at most kMaxLines lines, so that a remote body cannot
// make it grow without bound.
//
// No lock: one thread at a time uses a description; descriptions are handed
// between threads by reference.
class SDPDescSession : public ReferencedObject {
public:
    using Lines = TUniVector<SDPField*, false, SDPField*&>;

    // Lines that parse() keeps; further lines are skipped with a WARN line.
    static constexpr int kMaxLines = 4096;

    SDPDescSession();
    // An empty description, then parse(text) (its result is not reported).
    explicit SDPDescSession(const UniStrAbstract& text);
    explicit SDPDescSession(const char* text);

    // Adds the lines of the text; true when no line had to be skipped.
    bool parse(const UniStrAbstract& text);
    bool parse(const char* text);
    // Every line followed by CR LF; empty for an empty description.
    UniStr toString() const;

    // Inserts the line at its place, taking a reference; false when it cannot
    // be placed (negative media index, a second m= line for a section, a
    // media-level line without its m= line).
    bool addField(SDPField* line);
    // Removes the line at index, releasing the description's reference.
    bool removeFieldAt(int index);
    // The first line at or after start with that type code and media index
    // (reference added), or null; the search ends at the first line of a
    // greater media index.
    UniRef<SDPField> findField(int type, int mediaIndex, int start = 0) const;
    // The line at index (reference added), or null.
    UniRef<SDPField> getFieldAt(int index) const;
    int getFieldCount() const { return lines_.size(); }
    // Position of the first line at or after start with that media index, or -1.
    int findFirstFieldOfMedia(int mediaIndex, int start = 0) const;
    // m= lines, or those whose media equals the name (any case).
    int countMedia(const char* media = nullptr) const;
    // A deep copy; its nextCapabilityNumber is 1.
    SDPDescSession* clone() const;
    // v=0, s=- and t=0 0 at session level where missing.
    void addMandatoryLines();
    // The value of the first session-level s= line, or empty.
    UniStr getSessionName() const;
    bool mediaHasFormat(int mediaIndex, const char* format) const;

    // ===== Media sections ====================================================
    // A section is a media index. Found lines come with a reference added (the
    // caller releases them). Names compare without regard to case unless a
    // comment says otherwise. Bodies: media/SDPMediaSections.cpp,
    // media/SDPDirection.cpp, media/SDPCapabilityNegotiation.cpp.

    // SDP direction codes.
    static constexpr int DIRECTION_NONE = -1;
    static constexpr int DIRECTION_INACTIVE = 0;
    static constexpr int DIRECTION_SENDONLY = 1;
    static constexpr int DIRECTION_RECVONLY = 2;
    static constexpr int DIRECTION_SENDRECV = 3;
    // Medium type of a section that no medium fits.
    static constexpr int MEDIUM_NONE = 4;
    // Capability media-type bits of a section.
    static constexpr int MEDIA_BITS_AUDIO = 2;
    static constexpr int MEDIA_BITS_VIDEO = 4;
    static constexpr int MEDIA_BITS_DATA = 8;
    // resetMedia flags.
    static constexpr int RESET_KEEP_FORMATS = 1;
    static constexpr int RESET_KEEP_DIRECTION = 2;
    // Fingerprint hash kinds (the DTLS negotiator's numbering).
    static constexpr int HASH_NONE = 0;
    static constexpr int HASH_SHA1 = 2;
    static constexpr int HASH_SHA224 = 3;
    static constexpr int HASH_SHA256 = 4;
    static constexpr int HASH_SHA384 = 5;
    static constexpr int HASH_SHA512 = 6;
    static constexpr int HASH_MD5 = 7;
    static constexpr int HASH_MD2 = 8;

    bool hasMediaIndex(int mediaIndex) const;
    // Section of the first m= line at or after the line index with the media
    // name (and, when transportBit is not 0, that transport); -1.
    int findMedia(const char* media, int transportBit, int start) const;
    // Line index of the first such m= line; -1.
    int findMediaLine(const char* media, int start) const;
    // Section of the first rtpmap with the encoding name; -1.
    int findMediaByEncoding(const char* encoding, int start) const;
    // The first "video" section at or after the line index whose content roles
    // match the mask (0: main video; bit 1 also tries "control" sections); -1.
    int findVideoMediaByRoles(int roleMask, int start) const;
    int findMediaByMediumType(int mediumType, int start) const;
    int findMediaLineByMediumType(int mediumType, int start) const;
    // Empty without m= line.
    UniStr getMediaName(int mediaIndex) const;
    bool setMediaName(int mediaIndex, const char* name);
    // SDPMediumHandler::MEDIUM_* or MEDIUM_NONE.
    int getMediumType(int mediaIndex) const;
    int getMediaTypeBits(int mediaIndex) const;
    static const char* mediumTypeSdpName(int mediumType);
    // -1 without m= line or for a port above 65535 (SDPFieldM::getPort).
    int getMediaPort(int mediaIndex) const;
    int getMediaPortByName(const char* media) const;
    // Port with count 1; false without m= line or above 65535.
    bool setMediaPort(int mediaIndex, int port);
    // RFC 3605 "rtcp", else the m= port + 1 (0 for port 0 and 65535, which
    // has no port after it); -1 without m= line or for a transport that is
    // not RTP. An "rtcp" attribute that names no port gives 0.
    int getRtcpPort(int mediaIndex) const;
    int getRtcpPortByName(const char* media) const;
    // The section's m= line is well formed in its ports (SDPFieldM::
    // hasPortInRange) and its "rtcp" attribute, when it has one, names a
    // port from 0 to 65535. A section that fails is malformed: it sets up no
    // medium. False without m= line.
    bool hasPortsInRange(int mediaIndex) const;
    // The section's c= address, else the session's, else the o= address; host
    // names are resolved (blocking). Port 0; no address when none is usable.
    DSocketAddr getConnectionAddress(int mediaIndex) const;
    DSocketAddr getConnectionAddressByName(const char* media) const;
    // Roles of the RFC 4796 "content" attribute; without one, 1 for a
    // "control" section and -1 otherwise.
    int getContentRoles(int mediaIndex) const;
    void disableMedia(int mediaIndex);
    // Null: every section.
    void disableMediaByName(const char* media);
    // Port 0 count 1; formats emptied unless RESET_KEEP_FORMATS; every other
    // line removed except, with RESET_KEEP_DIRECTION, the direction
    // attributes. False when the section does not exist.
    bool resetMedia(int mediaIndex, int flags);
    bool resetMediaByName(const char* media, int flags);
    bool removeMedia(int mediaIndex);
    // Removes sections 1, 2, ... until one is missing.
    void removeAllMedia();
    // The first line of the type in the section.
    bool removeField(int type, int mediaIndex);
    int countFields(int type, int start) const;
    int countFieldsInMedia(int type, int mediaIndex) const;

    // First attribute of the name in the section (RFC 5939 "acap" ones too).
    UniRef<SDPFieldA> findAttribute(int mediaIndex, const char* name) const;
    bool hasAttribute(int mediaIndex, const char* name) const;
    bool removeAttribute(int mediaIndex, const char* name);
    UniRef<SDPFieldA> findAttributeWithCapability(int mediaIndex, const char* name,
                                                  int number) const;
    // Number above 0: the attribute carrying it in the section, then at session
    // level; otherwise (or when none) the first of the name in the section,
    // then at session level. The session level only for a section above 0.
    UniRef<SDPFieldA> findAttributeOrCapability(int mediaIndex, const char* name, int number) const;
    UniRef<SDPFieldA_rtpmap> findRtpmap(int mediaIndex, const UniStrAbstract& payload) const;
    UniRef<SDPFieldA_rtpmap> findRtpmapByEncoding(int mediaIndex, const char* encoding) const;
    UniRef<SDPFieldA_fmtp> findFmtp(int mediaIndex, const UniStrAbstract& payload) const;
    // Line index of the next crypto attribute of the section at or after
    // start; -1.
    int findNextCrypto(int mediaIndex, int start) const;
    // Removes every rtcp-fb and rtcp-rsize attribute of the section.
    void removeRtcpFeedback(int mediaIndex);

    int getDirection(int mediaIndex) const;
    // Removes the first of each direction attribute and writes the code's
    // word; sendrecv and -1 write nothing.
    void setDirection(int mediaIndex, int code);
    bool isInactive(int mediaIndex) const;
    bool isRecvOnly(int mediaIndex) const;
    bool isSendOnly(int mediaIndex) const;
    bool isSendRecv(int mediaIndex) const;
    bool isActive(int mediaIndex) const;
    static int parseDirection(const char* word);
    static const char* directionName(int code);
    static int mirrorDirection(int code);
    void mirrorDirections();
    // The first session-level b= line only: its TIAS value, else -1.
    int getSessionTIAS() const;
    // The first session-level b= line only: CT or AS x 1000, else -1.
    int getSessionBandwidth() const;

    // RFC 5939: the tcap attribute (any section) whose numbers hold number.
    UniRef<SDPFieldA_tcap> findTcapFor(int number) const;
    int transportOfCapabilityNumber(int mediaIndex, SDPMediumHandler* medium, int flags, int mask,
                                    int number, const UniStrAbstract& text);
    bool isCreqSupported(int mediaIndex) const;
    bool anyCreqSupported() const;
    void removeCapabilityNegotiation();
    // "<hash> <hex pairs>" (RFC 4572): the kind and the hex text; false, with
    // kind 0 and empty text, when the value is not a well-formed fingerprint.
    static bool parseFingerprint(const UniStrAbstract& value, int& hashKind, UniStr& hexText);
    // "SHA-1" ... "MD2" of a hash kind, "" for others.
    static const char* hashName(int hashKind);

    // ===== Capabilities and payload formats (media/SDPFormatWriter.cpp,
    // media/SDPFormatReader.cpp) ===============================================

    // RTCP feedback flag bits of a capability.
    static constexpr int FB_NACK = 0x001;
    static constexpr int FB_NACK_PLI = 0x002;
    static constexpr int FB_CCM_FIR = 0x004;
    static constexpr int FB_CCM_TMMBR = 0x008;
    static constexpr int FB_RTCP_RSIZE = 0x010;
    static constexpr int FB_VRFO = 0x020;
    static constexpr int FB_X_MESSAGE = 0x040;
    static constexpr int FB_NACK_TLLEI = 0x080;
    static constexpr int FB_LEGR = 0x100;
    static constexpr int FB_TYPES = 0x1EF;

    // Adds the rtpmap and the fmtp or x-caps attribute of the capability with
    // the payload type (none for -1). noBitRateLimits leaves the bit-rate
    // limits out of the H.261, H.263 and H.264 parameters.
    void writeFormat(int mediaIndex, const Capability* capability, int payloadType,
                     bool noBitRateLimits = false);
    // New capabilities (count 1) of one remote format.
    static Capability* audioCapabilityFromSDP(const UniStrAbstract& encodingName, int clockRate,
                                              const SDPFieldA_fmtp* fmtp, int maxptime);
    // bandwidth in units of 100 bit/s, -1 when not given.
    static Capability* videoCapabilityFromSDP(int bandwidth, const UniStrAbstract& encodingName,
                                              const SDPFieldA_fmtp* fmtp);
    static Capability* dataCapabilityFromSDP(const UniStrAbstract& encodingName);
    // The capability of payload format payload of the section (rtpmap, fmtp,
    // maxptime, transport); bandwidth as for videoCapabilityFromSDP.
    UniRef<Capability> capabilityFromSDP(int mediaIndex, const UniStrAbstract& payload,
                                         int bandwidth) const;
    // RFC 3551 name of a static payload type; "" for others.
    static const char* staticPayloadName(int payloadType);
    // The feedback flags of the section for the payload text ("*" lines and
    // those naming it; empty: "*" lines only).
    int getRtcpFeedbackFlags(int mediaIndex, const UniStrAbstract& payload) const;

    // ===== Offer and answer (offeranswer/) =======================================

    // Exchange flags.
    static constexpr int FLAG_LOCAL = 0x01;
    static constexpr int FLAG_REMOTE = 0x02;
    static constexpr int FLAG_OFFER = 0x04;
    static constexpr int FLAG_ANSWER = 0x08;
    static constexpr int FLAG_FIRST = 0x10;
    static constexpr int FLAG_LATER = 0x20;

    // Fills one section (mediaIndex, or -1 to append one) from the medium.
    // False when the given section has no m= line or does not fit the medium,
    // or when a new m= line could not be added.
    bool mergeMediaFromCapDescriptors(SDPMediumHandler* medium, bool noBitRateLimits,
                                      int mediaIndex, int flags);
    // The transport plan of a first offer: list[0] the m= transport, then the
    // alternatives (0 ends them); the number of alternatives.
    static int offeredTransports(int encryptionPolicy, int transportOptions, bool avpfNeeded,
                                 bool sdesAllowed, int list[4], bool& capabilityNegotiation,
                                 bool& avpf);
    void addLocalDtlsAttributes(int mediaIndex, SDPMediumHandler* medium, int flags,
                                bool asCapabilities, int& counter);
    // The local fingerprint of a certificate: "SHA-256 AB:CD:..." (its hash
    // name, a blank and its digest); empty without a usable certificate.
    static UniStr fingerprintText(const AuthCertificate* certificate);
    // Capability number 0 writes a plain attribute, above 0 an acap one.
    void addRtcpFeedback(int mediaIndex, const char* type, const char* parameter,
                         const char* payload, int capabilityNumber);

    // Applies a remote (or, with FLAG_LOCAL, a local) description to the
    // call's media; a null call touches no medium.
    void processRemoteDescription(SDPCallHandler* call, int flags);
    int chooseRemoteTransport(int mediaIndex, SDPMediumHandler* medium, int flags, int allowed);
    int selectTransportFromConfig(bool useConfigurations, int mediaIndex, SDPMediumHandler* medium,
                                  int flags);
    bool applyRemoteDtls(int mediaIndex, SDPMediumHandler* medium, int flags, int setupCapability,
                         int fingerprintCapability);

    UniLogger* getLogger() const { return logger_; }

    // The next free RFC 5939 capability number; the offer builder advances it.
    int nextCapabilityNumber = 1;

protected:
    ~SDPDescSession() override;

private:
    // The m= line of the section (no reference added), or null.
    SDPFieldM* mediaLine(int mediaIndex) const;
    // The attribute of the name at or after line start in the section (no
    // reference added) and its line index; with wantNumber >= 0 only one
    // carrying that capability number.
    SDPFieldA* attributeAt(int mediaIndex, const char* name, int wantNumber, int start,
                           int* lineIndex) const;
    SDPField* lineAt(int index) const { return lines_.get(index); }
    int insertPosition(const SDPField* line) const;

    // The steps of mergeMediaFromCapDescriptors, in their order
    // (offeranswer/SDPLocalDescription.cpp).
    struct WrittenFeedback;
    struct OfferedTransports;
    SDPFieldM* mergeMediaLine(SDPMediumHandler* medium, int& mediaIndex, int port,
                              int directionCode);
    void mergeLabel(int mediaIndex, const UniStr& label);
    int feedbackMaskFor(SDPMediumHandler* medium, int mediaIndex, int flags, bool& reducedSize);
    void writeFormats(SDPMediumHandler* medium, CapSet* caps, SDPFieldM* m, int mediaIndex,
                      bool noBitRateLimits, int mask, WrittenFeedback& feedback);
    bool isOutdone(const CapSet* caps, int i, int payloadType, const UniStr& name);
    void planOfferTransports(SDPMediumHandler* medium, int mediaIndex, int flags, bool avpfNeeded,
                             OfferedTransports& offered);
    void addGenericAttributeOnce(int mediaIndex, const char* name);
    void writeAnswerKeys(SDPMediumHandler* medium, int mediaIndex, int flags);
    std::vector<int> writeFeedbackLines(int mediaIndex, const WrittenFeedback& feedback, bool avpf,
                                        bool reducedSize);
    void writeOfferTransports(SDPMediumHandler* medium, SDPFieldM* m, int mediaIndex, int flags,
                              const OfferedTransports& offered,
                              const std::vector<int>& feedbackNumbers);
    void settleAnswer(SDPMediumHandler* medium, int mediaIndex, int negotiable, int direction,
                      int port);

    // The steps of processRemoteDescription, in their order
    // (offeranswer/SDPRemoteDescription.cpp).
    struct CallMedia;
    struct RemoteSection;
    CallMedia callMediaFor(SDPCallHandler* call, int flags);
    RemoteSection readSectionLines(const SDPFieldM* m, int v, bool remote, int sessionBandwidth,
                                   int sessionTias);
    void readSectionDirection(const UniStr& mediaName, bool remote, RemoteSection& section);
    void readSectionBandwidths(int sessionBandwidth, int sessionTias, RemoteSection& section);
    std::vector<UniStr> sectionPayloads(const SDPFieldM* m, int v);
    SDPMediumHandler* readSectionFormats(const SDPFieldM* m, RemoteSection& section,
                                         CallMedia& media);
    SDPMediumHandler* takeMediumFor(const UniStr& mediaName, int roles, CallMedia& media);
    void applySectionToMedium(SDPCallHandler* call, SDPMediumHandler* medium, const SDPFieldM* m,
                              const RemoteSection& section, int flags);
    int applyRemoteSectionFacts(SDPMediumHandler* medium, const RemoteSection& section, int flags);
    int negotiateSectionTransport(SDPMediumHandler* medium, const SDPFieldM* m, int v, int flags,
                                  int& allowed);
    void resolveSectionNegotiables(SDPMediumHandler* medium, bool accepted, int negotiable,
                                   int result);
    void applySectionDirection(SDPCallHandler* call, SDPMediumHandler* medium, int result);
    void applySectionAddresses(SDPCallHandler* call, SDPMediumHandler* medium,
                               const RemoteSection& section, int flags);
    static void releaseMediaWithoutSection(const CallMedia& media, bool remote);

    Lines lines_;
    UniLogger* logger_;
};

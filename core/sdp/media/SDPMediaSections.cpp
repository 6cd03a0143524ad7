// The walks over one media section of a description: its m= line, ports,
// connection address, content roles, attributes by name or capability number,
// and the removal of lines and sections.
#include "base/logging/UniLogger.h"
#include "capability/CapabilityVideo.h"
#include "net/socket/DSocketAddr.h"
#include "sdp/attribute/SDPFieldA.h"
#include "sdp/attribute/SDPFieldA_fmtp.h"
#include "sdp/attribute/SDPFieldA_rtpmap.h"
#include "sdp/detail/SdpText.h"
#include "sdp/line/SDPFieldB.h"
#include "sdp/line/SDPFieldC.h"
#include "sdp/line/SDPFieldM.h"
#include "sdp/line/SDPFieldO.h"
#include "sdp/offeranswer/SDPMediumHandler.h"
#include "sdp/offeranswer/SDPTransportProtocol.h"
#include "sdp/session/SDPDescSession.h"

namespace {

// The RFC 5939 "acap" number of an attribute with that name (exact length,
// any case), or -1 when the line is no such attribute.
int attributeNumber(const SDPField* line, const char* name) {
    if (line->getType() != SDPField::TYPE_A) return -1;
    const SDPFieldA* a = static_cast<const SDPFieldA*>(line);
    if (!sdp_text::equalsIgnoreCase(a->getName().view(), name)) return -1;
    return a->getAcapNumber();
}

template <typename T>
UniRef<T> withRef(T* line) {
    return UniRef<T>(line);
}

// The port of an RFC 3605 "rtcp" attribute ("<port> [<nettype> <addrtype>
// <address>]"), or -1 when its first token is no port.
int rtcpAttributePort(const SDPFieldA& rtcp) {
    const UniStr value = rtcp.getAttrValue();
    const std::string_view text = value.view();
    return sdp_text::readBoundedNumber(text.substr(0, text.find_first_of(" \t")),
                                       SDPFieldM::kMaxPort);
}

}  // namespace

SDPFieldM* SDPDescSession::mediaLine(int mediaIndex) const {
    if (mediaIndex < 1) return nullptr;
    const int first = findFirstFieldOfMedia(mediaIndex, 0);
    SDPField* line = lineAt(first);
    if (!line || line->getType() != SDPField::TYPE_M) return nullptr;
    return static_cast<SDPFieldM*>(line);
}

SDPFieldA* SDPDescSession::attributeAt(int mediaIndex, const char* name, int wantNumber, int start,
                                       int* lineIndex) const {
    int i = findFirstFieldOfMedia(mediaIndex, 0);
    if (i < 0) return nullptr;
    if (start > i) i = start;
    for (; i < lines_.size(); ++i) {
        SDPField* line = lineAt(i);
        if (line->getMediaIndex() != mediaIndex) break;
        const int number = attributeNumber(line, name);
        if (number < 0 || (wantNumber >= 0 && number != wantNumber)) continue;
        if (lineIndex) *lineIndex = i;
        return static_cast<SDPFieldA*>(line);
    }
    return nullptr;
}

bool SDPDescSession::hasMediaIndex(int mediaIndex) const {
    return findFirstFieldOfMedia(mediaIndex, 0) >= 0;
}

int SDPDescSession::findMediaLine(const char* media, int start) const {
    for (int i = start < 0 ? 0 : start; i < lines_.size(); ++i) {
        const SDPField* line = lineAt(i);
        if (line->getType() != SDPField::TYPE_M) continue;
        if (static_cast<const SDPFieldM*>(line)->getMedia().equalsIgnoreCase(media)) return i;
    }
    return -1;
}

int SDPDescSession::findMedia(const char* media, int transportBit, int start) const {
    for (int i = findMediaLine(media, start); i >= 0; i = findMediaLine(media, i + 1)) {
        const SDPFieldM* m = static_cast<const SDPFieldM*>(lineAt(i));
        if (transportBit == 0 || SDPTransportProtocol::parse(m->getProtocol()) == transportBit) {
            return m->getMediaIndex();
        }
    }
    return -1;
}

int SDPDescSession::findMediaByEncoding(const char* encoding, int start) const {
    for (int i = start < 0 ? 0 : start; i < lines_.size(); ++i) {
        const auto* rtpmap = dynamic_cast<const SDPFieldA_rtpmap*>(lineAt(i));
        if (rtpmap && rtpmap->getEncodingName().equalsIgnoreCase(encoding)) {
            return rtpmap->getMediaIndex();
        }
    }
    return -1;
}

int SDPDescSession::findVideoMediaByRoles(int roleMask, int start) const {
    int from = start < 0 ? 0 : start;
    for (;;) {
        int line = findMediaLine("video", from);
        if (line < 0 && (roleMask & CapabilityVideo::H239_ROLE_PRESENTATION)) {
            line = findMediaLine("control", from);
        }
        if (line < 0) return -1;
        const int section = lineAt(line)->getMediaIndex();
        if (roleMask < 0) return section;
        const int roles = getContentRoles(section);
        if ((roleMask == 0 && roles < 1) || (roles >= 0 && (roles & roleMask) != 0)) {
            return section;
        }
        from = line + 1;
    }
}

int SDPDescSession::findMediaLineByMediumType(int mediumType, int start) const {
    for (int i = start < 0 ? 0 : start; i < lines_.size(); ++i) {
        const SDPField* line = lineAt(i);
        if (line->getType() == SDPField::TYPE_M &&
            getMediumType(line->getMediaIndex()) == mediumType) {
            return i;
        }
    }
    return -1;
}

int SDPDescSession::findMediaByMediumType(int mediumType, int start) const {
    const int line = findMediaLineByMediumType(mediumType, start);
    return line < 0 ? -1 : lineAt(line)->getMediaIndex();
}

UniStr SDPDescSession::getMediaName(int mediaIndex) const {
    const SDPFieldM* m = mediaLine(mediaIndex);
    return m ? m->getMedia() : UniStr();
}

bool SDPDescSession::setMediaName(int mediaIndex, const char* name) {
    SDPFieldM* m = mediaLine(mediaIndex);
    if (!m || !name || !name[0]) return false;
    m->setMedia(name);
    return true;
}

int SDPDescSession::getMediumType(int mediaIndex) const {
    const UniStr name = getMediaName(mediaIndex);
    if (name.isEmpty()) return MEDIUM_NONE;
    if (name.equalsIgnoreCase("audio")) return SDPMediumHandler::MEDIUM_AUDIO;
    if (name.equalsIgnoreCase("control")) return SDPMediumHandler::MEDIUM_VIDEO_H239;
    if (name.equalsIgnoreCase("video")) {
        SDPFieldA* content = attributeAt(mediaIndex, "content", -1, 0, nullptr);
        if (!content) return SDPMediumHandler::MEDIUM_VIDEO;
        const int roles = CapabilityVideo::h239RolesFromContent(content->getAttrValue());
        return roles == -1 || roles == 0 ? SDPMediumHandler::MEDIUM_VIDEO
                                         : SDPMediumHandler::MEDIUM_VIDEO_H239;
    }
    if (name.equalsIgnoreCase("application")) return SDPMediumHandler::MEDIUM_H224;
    return MEDIUM_NONE;
}

int SDPDescSession::getMediaTypeBits(int mediaIndex) const {
    const UniStr name = getMediaName(mediaIndex);
    if (name.equalsIgnoreCase("audio")) return MEDIA_BITS_AUDIO;
    if (name.equalsIgnoreCase("video") || name.equalsIgnoreCase("control")) {
        return MEDIA_BITS_VIDEO;
    }
    if (name.equalsIgnoreCase("application")) return MEDIA_BITS_DATA;
    return 0;
}

const char* SDPDescSession::mediumTypeSdpName(int mediumType) {
    switch (mediumType) {
        case SDPMediumHandler::MEDIUM_AUDIO:
            return "audio";
        case SDPMediumHandler::MEDIUM_VIDEO:
            return "video";
        case SDPMediumHandler::MEDIUM_VIDEO_H239:
            return "video";
        case SDPMediumHandler::MEDIUM_H224:
            return "application";
        default:
            return "unknown";
    }
}

int SDPDescSession::getMediaPort(int mediaIndex) const {
    const SDPFieldM* m = mediaLine(mediaIndex);
    return m ? m->getPort() : -1;
}

int SDPDescSession::getMediaPortByName(const char* media) const {
    return getMediaPort(findMedia(media, 0, 0));
}

bool SDPDescSession::setMediaPort(int mediaIndex, int port) {
    SDPFieldM* m = mediaLine(mediaIndex);
    if (!m || port < 0) return false;
    return m->setPort(static_cast<unsigned>(port), 1);
}

int SDPDescSession::getRtcpPort(int mediaIndex) const {
    const SDPFieldM* m = mediaLine(mediaIndex);
    if (!m || m->getProtocol().indexOfIgnoreCase("RTP") < 0) return -1;
    if (const SDPFieldA* rtcp = attributeAt(mediaIndex, "rtcp", -1, 0, nullptr)) {
        const int port = rtcpAttributePort(*rtcp);
        return port < 0 ? 0 : port;
    }
    // The port after the last one does not exist: no RTCP port then.
    const int port = m->getPort();
    return port < 1 || port >= SDPFieldM::kMaxPort ? 0 : port + 1;
}

bool SDPDescSession::hasPortsInRange(int mediaIndex) const {
    const SDPFieldM* m = mediaLine(mediaIndex);
    if (!m) return false;
    if (!m->hasPortInRange()) return false;
    const SDPFieldA* rtcp = attributeAt(mediaIndex, "rtcp", -1, 0, nullptr);
    return !rtcp || rtcpAttributePort(*rtcp) >= 0;
}

int SDPDescSession::getRtcpPortByName(const char* media) const {
    return getRtcpPort(findMedia(media, 0, 0));
}

DSocketAddr SDPDescSession::getConnectionAddress(int mediaIndex) const {
    UniStr text;
    UniRef<SDPField> c = mediaIndex > 0 ? findField(SDPField::TYPE_C, mediaIndex, 0) : nullptr;
    if (!c) c = findField(SDPField::TYPE_C, 0, 0);
    if (c) {
        text = static_cast<SDPFieldC*>(c.get())->getAddress();
    } else if (const UniRef<SDPField> o = findField(SDPField::TYPE_O, 0, 0)) {
        text = static_cast<SDPFieldO*>(o.get())->getAddress();
    }
    DSocketAddr address;
    if (!text.isEmpty()) address.setFromString(text);
    return address;
}

DSocketAddr SDPDescSession::getConnectionAddressByName(const char* media) const {
    return getConnectionAddress(findMedia(media, 0, 0));
}

int SDPDescSession::getContentRoles(int mediaIndex) const {
    const SDPFieldA* content = attributeAt(mediaIndex, "content", -1, 0, nullptr);
    if (content) return CapabilityVideo::h239RolesFromContent(content->getAttrValue());
    return getMediaName(mediaIndex).equalsIgnoreCase("control")
               ? CapabilityVideo::H239_ROLE_PRESENTATION
               : CapabilityVideo::H239_ROLES_NONE;
}

void SDPDescSession::disableMedia(int mediaIndex) {
    setMediaPort(mediaIndex, 0);
}

void SDPDescSession::disableMediaByName(const char* media) {
    for (int i = 0; i < lines_.size(); ++i) {
        SDPField* line = lineAt(i);
        if (line->getType() != SDPField::TYPE_M) continue;
        SDPFieldM* m = static_cast<SDPFieldM*>(line);
        if (!media || m->getMedia().equalsIgnoreCase(media)) m->setPort(0, 1);
    }
}

bool SDPDescSession::resetMedia(int mediaIndex, int flags) {
    SDPFieldM* m = mediaLine(mediaIndex);
    if (!m) return false;
    m->setPort(0, 1);
    if (!(flags & RESET_KEEP_FORMATS)) m->clearFormats();
    const int first = findFirstFieldOfMedia(mediaIndex, 0);
    for (int i = lines_.size() - 1; i > first; --i) {
        const SDPField* line = lineAt(i);
        if (line->getMediaIndex() != mediaIndex) continue;
        if ((flags & RESET_KEEP_DIRECTION) && line->getType() == SDPField::TYPE_A &&
            parseDirection(static_cast<const SDPFieldA*>(line)->getName().c_str()) >= 0) {
            continue;
        }
        removeFieldAt(i);
    }
    return true;
}

bool SDPDescSession::resetMediaByName(const char* media, int flags) {
    bool any = false;
    for (int i = 0; i < lines_.size(); ++i) {
        const SDPField* line = lineAt(i);
        if (line->getType() != SDPField::TYPE_M) continue;
        if (media && !static_cast<const SDPFieldM*>(line)->getMedia().equalsIgnoreCase(media)) {
            continue;
        }
        const int section = line->getMediaIndex();
        any = resetMedia(section, flags) || any;
        i = findFirstFieldOfMedia(section, 0);
    }
    return any;
}

bool SDPDescSession::removeMedia(int mediaIndex) {
    if (mediaIndex < 1) return false;
    bool removed = false;
    for (int i = lines_.size() - 1; i >= 0; --i) {
        if (lineAt(i)->getMediaIndex() == mediaIndex) {
            removeFieldAt(i);
            removed = true;
        }
    }
    return removed;
}

void SDPDescSession::removeAllMedia() {
    for (int section = 1; removeMedia(section); ++section) {
    }
}

bool SDPDescSession::removeField(int type, int mediaIndex) {
    const int first = findFirstFieldOfMedia(mediaIndex, 0);
    if (first < 0) return false;
    for (int i = first; i < lines_.size() && lineAt(i)->getMediaIndex() == mediaIndex; ++i) {
        if (lineAt(i)->getType() == type) return removeFieldAt(i);
    }
    return false;
}

int SDPDescSession::countFields(int type, int start) const {
    int count = 0;
    for (int i = start < 0 ? 0 : start; i < lines_.size(); ++i) {
        if (lineAt(i)->getType() == type) ++count;
    }
    return count;
}

int SDPDescSession::countFieldsInMedia(int type, int mediaIndex) const {
    int count = 0;
    for (int i = 0; i < lines_.size(); ++i) {
        const SDPField* line = lineAt(i);
        if (line->getMediaIndex() == mediaIndex && line->getType() == type) ++count;
    }
    return count;
}

UniRef<SDPFieldA> SDPDescSession::findAttribute(int mediaIndex, const char* name) const {
    return withRef(attributeAt(mediaIndex, name, -1, 0, nullptr));
}

bool SDPDescSession::hasAttribute(int mediaIndex, const char* name) const {
    return attributeAt(mediaIndex, name, -1, 0, nullptr) != nullptr;
}

bool SDPDescSession::removeAttribute(int mediaIndex, const char* name) {
    int index = -1;
    if (!attributeAt(mediaIndex, name, -1, 0, &index)) return false;
    return removeFieldAt(index);
}

UniRef<SDPFieldA> SDPDescSession::findAttributeWithCapability(int mediaIndex, const char* name,
                                                              int number) const {
    return withRef(attributeAt(mediaIndex, name, number < 0 ? 0 : number, 0, nullptr));
}

UniRef<SDPFieldA> SDPDescSession::findAttributeOrCapability(int mediaIndex, const char* name,
                                                            int number) const {
    SDPFieldA* found = nullptr;
    if (number > 0) {
        found = attributeAt(mediaIndex, name, number, 0, nullptr);
        if (!found && mediaIndex > 0) found = attributeAt(0, name, number, 0, nullptr);
    }
    if (!found) found = attributeAt(mediaIndex, name, -1, 0, nullptr);
    if (!found && mediaIndex > 0) found = attributeAt(0, name, -1, 0, nullptr);
    return withRef(found);
}

UniRef<SDPFieldA_rtpmap> SDPDescSession::findRtpmap(int mediaIndex,
                                                    const UniStrAbstract& payload) const {
    for (int i = findFirstFieldOfMedia(mediaIndex, 0);
         i >= 0 && i < lines_.size() && lineAt(i)->getMediaIndex() == mediaIndex; ++i) {
        auto* rtpmap = dynamic_cast<SDPFieldA_rtpmap*>(lineAt(i));
        if (rtpmap && sdp_text::equalsIgnoreCase(rtpmap->getPayloadType().view(), payload.view()))
            return withRef(rtpmap);
    }
    return nullptr;
}

UniRef<SDPFieldA_rtpmap> SDPDescSession::findRtpmapByEncoding(int mediaIndex,
                                                              const char* encoding) const {
    for (int i = findFirstFieldOfMedia(mediaIndex, 0);
         i >= 0 && i < lines_.size() && lineAt(i)->getMediaIndex() == mediaIndex; ++i) {
        auto* rtpmap = dynamic_cast<SDPFieldA_rtpmap*>(lineAt(i));
        if (rtpmap && rtpmap->getEncodingName().equalsIgnoreCase(encoding)) {
            return withRef(rtpmap);
        }
    }
    return nullptr;
}

UniRef<SDPFieldA_fmtp> SDPDescSession::findFmtp(int mediaIndex,
                                                const UniStrAbstract& payload) const {
    for (int i = findFirstFieldOfMedia(mediaIndex, 0);
         i >= 0 && i < lines_.size() && lineAt(i)->getMediaIndex() == mediaIndex; ++i) {
        auto* fmtp = dynamic_cast<SDPFieldA_fmtp*>(lineAt(i));
        if (fmtp && sdp_text::equalsIgnoreCase(fmtp->getFormat().view(), payload.view()))
            return withRef(fmtp);
    }
    return nullptr;
}

int SDPDescSession::findNextCrypto(int mediaIndex, int start) const {
    int index = -1;
    return attributeAt(mediaIndex, "crypto", -1, start, &index) ? index : -1;
}

void SDPDescSession::removeRtcpFeedback(int mediaIndex) {
    while (removeAttribute(mediaIndex, "rtcp-fb")) {
    }
    while (removeAttribute(mediaIndex, "rtcp-rsize")) {
    }
}

int SDPDescSession::getSessionTIAS() const {
    const UniRef<SDPField> line = findField(SDPField::TYPE_B, 0, 0);
    if (!line) return -1;
    const SDPFieldB* b = static_cast<const SDPFieldB*>(line.get());
    return b->getBandwidthType().equalsIgnoreCase("TIAS") ? b->getBandwidth() : -1;
}

int SDPDescSession::getSessionBandwidth() const {
    const UniRef<SDPField> line = findField(SDPField::TYPE_B, 0, 0);
    if (!line) return -1;
    const SDPFieldB* b = static_cast<const SDPFieldB*>(line.get());
    if (b->getBandwidthType().equalsIgnoreCase("CT") ||
        b->getBandwidthType().equalsIgnoreCase("AS")) {
        return sdp_text::kbpsToBps(b->getBandwidth());
    }
    return -1;
}

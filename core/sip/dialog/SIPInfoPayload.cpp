#include "sip/dialog/SIPInfoPayload.h"

#include <string_view>

#include "base/logging/UniLogger.h"
#include "base/text/TextScan.h"
#include "base/text/UniStrBuf.h"
#include "sip/api/SIPCallHandler.h"

namespace sip_info {

namespace {

constexpr std::string_view kRequest = "pres_token_request";
constexpr std::string_view kResponse = "pres_token_response";
constexpr std::string_view kOwner = "pres_token_owner";
constexpr std::string_view kRelease = "pres_token_release";
constexpr std::string_view kSymmetry = "symmetryBreaking";
constexpr std::string_view kChangeOpen = "<change_bitrate>";
constexpr std::string_view kChangeClose = "</change_bitrate>";
constexpr const char* kXmlProlog = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n";

bool contains(std::string_view text, std::string_view pattern) {
    return text.find(pattern) != std::string_view::npos;
}

size_t skipBlanks(std::string_view text, size_t at) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    return at;
}

// The digits after "symmetryBreaking", the next "=", blanks, one optional
// double quote and blanks again; empty when any part is missing.
std::string_view symmetryDigits(std::string_view body) {
    const size_t name = body.find(kSymmetry);
    if (name == std::string_view::npos) return {};
    const size_t equals = body.find('=', name + kSymmetry.size());
    if (equals == std::string_view::npos) return {};
    size_t at = skipBlanks(body, equals + 1);
    if (at < body.size() && body[at] == '"') ++at;
    at = skipBlanks(body, at);
    size_t end = at;
    while (end < body.size() && text_scan::isDigit(body[end])) ++end;
    return body.substr(at, end - at);
}

const char* primitiveOf(int medium) {
    switch (medium) {
        case SIPCallHandler::MEDIUM_PRESENTATION:
            return "vcpres_primitive";
        case SIPCallHandler::MEDIUM_AUDIO:
            return "ac_primitive";
        default:
            return "vc_primitive";
    }
}

UniStr mediaControl(int medium, const char* inner) {
    const char* primitive = primitiveOf(medium);
    UniStrBuf text;
    text.append(kXmlProlog);
    text.append("<media_control>\r\n  <");
    text.append(primitive);
    text.append(">\r\n    <to_encoder>\r\n      ");
    text.append(inner);
    text.append("\r\n    </to_encoder>\r\n  </");
    text.append(primitive);
    text.append(">\r\n</media_control>\r\n");
    return UniStr(text);
}

}  // namespace

SIPTokenMessage parseTokenControl(const UniStrAbstract& bodyText, UniLogger* logger) {
    const std::string_view body = bodyText.view();
    SIPTokenMessage message;
    if (contains(body, kRequest)) {
        message.setKind(SIPTokenMessage::KIND_REQUEST);
        const std::string_view digits = symmetryDigits(body);
        if (digits.empty()) {
            if (logger) logger->warn("No symmetry breaking in Korvanta Token Control message.");
            return message;
        }
        // Saturated: a run of digits beyond the int range stays a (large,
        // invalid) value instead of wrapping into a valid-looking one.
        const int value = text_scan::readInt(digits);
        if (value > kMaxSymmetryBreaking) {
            if (logger) {
                logger->warn("Invalid symmetry breaking %d in Korvanta Token Control message.",
                             value);
            }
        } else if (logger) {
            logger->debug("Symmetry breaking %d in Korvanta Token Control message.", value);
        }
        message.setParameter(SIPTokenMessage::PARAM_SYMMETRY_BREAKING, value);
    } else if (contains(body, kResponse)) {
        message.setKind(SIPTokenMessage::KIND_RESPONSE);
        if (contains(body, "true")) {
            message.setParameter(SIPTokenMessage::PARAM_RESPONSE_TRUE, 1);
        } else {
            message.setParameter(SIPTokenMessage::PARAM_RESPONSE_FALSE, 1);
        }
    } else if (contains(body, kOwner)) {
        message.setKind(SIPTokenMessage::KIND_OWNER);
    } else if (contains(body, kRelease)) {
        message.setKind(SIPTokenMessage::KIND_RELEASE);
    } else if (logger) {
        logger->error("Unknown Korvanta Token Control message in INFO request.");
    }
    return message;
}

UniStr buildTokenControl(const SIPTokenMessage& message) {
    UniStrBuf element;
    switch (message.getKind()) {
        case SIPTokenMessage::KIND_REQUEST:
            element.append("<pres_token_request");
            if (message.hasParameter(SIPTokenMessage::PARAM_SYMMETRY_BREAKING)) {
                element.append(" symmetryBreaking=\"");
                element.append(message.getParameter(SIPTokenMessage::PARAM_SYMMETRY_BREAKING, 0));
                element.append("\"");
            }
            element.append("/>");
            break;
        case SIPTokenMessage::KIND_RESPONSE:
            element.append(message.getParameter(SIPTokenMessage::PARAM_RESPONSE_TRUE, 0) != 0
                               ? "<pres_token_response result=\"true\"/>"
                               : "<pres_token_response result=\"false\"/>");
            break;
        case SIPTokenMessage::KIND_OWNER:
            element.append("<pres_token_owner/>");
            break;
        case SIPTokenMessage::KIND_RELEASE:
            element.append("<pres_token_release/>");
            break;
        default:
            return UniStr();
    }
    UniStrBuf text;
    text.append(kXmlProlog);
    text.append("<presentation_token_control>\r\n  ");
    text.append(element.c_str());
    text.append("\r\n</presentation_token_control>\r\n");
    return UniStr(text);
}

MediaControl parseMediaControl(const UniStrAbstract& bodyText) {
    const std::string_view body = bodyText.view();
    MediaControl control;
    control.pictureFastUpdate = contains(body, "<picture_fast_update");
    const size_t open = body.find(kChangeOpen);
    if (open == std::string_view::npos) return control;
    const size_t from = open + kChangeOpen.size();
    const size_t close = body.find(kChangeClose, from);
    if (close == std::string_view::npos) return control;
    control.hasBitrate = true;
    control.bitrate = text_scan::readInt(body.substr(from, close - from));
    if (contains(body, "<vc_primitive>")) {
        control.bitrateMedium = SIPCallHandler::MEDIUM_VIDEO;
    } else if (contains(body, "<vcpres_primitive>")) {
        control.bitrateMedium = SIPCallHandler::MEDIUM_PRESENTATION;
    } else if (contains(body, "<ac_primitive>")) {
        control.bitrateMedium = SIPCallHandler::MEDIUM_AUDIO;
    }
    return control;
}

UniStr buildPictureFastUpdate() {
    return mediaControl(SIPCallHandler::MEDIUM_VIDEO, "<picture_fast_update/>");
}

UniStr buildBitrateChange(int medium, int bitrate) {
    UniStrBuf inner;
    inner.append("<change_bitrate>");
    inner.append(bitrate);
    inner.append("</change_bitrate>");
    return mediaControl(medium, inner.c_str());
}

}  // namespace sip_info

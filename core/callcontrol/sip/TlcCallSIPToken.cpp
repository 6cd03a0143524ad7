// The presentation token of a SIP call: the emulation mode, the token-control
// INFO bodies and, with RFC 4796 content, the token emulated from the
// presentation medium's direction.

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "callcontrol/mediacontrol/H239Handler.h"
#include "callcontrol/mediacontrol/H239Message.h"
#include "callcontrol/medium/TlcMedium.h"
#include "callcontrol/medium/TlcNegotiableState.h"
#include "callcontrol/sip/TlcCallSIP.h"
#include "rtp/session/RtpSessionDSocket.h"
#include "rtp/shared/RtpSessionTypes.h"
#include "sip/dialog/SIPTokenMessage.h"
#include "sip/header/SIPMethods.h"

namespace {

// The presentation medium (VIDEO_H239) among the call's media.
constexpr int kPresentationMedium = 2;

//   <?xml version="1.0" encoding="utf-8" ?>
//   <media_control>
//   <presentation_token_control>
//   <vc_primitive>
//   ...one element...
//   </vc_primitive>
//   </presentation_token_control>
//   </media_control>                      (no line break at the end)
constexpr const char* kBodyHead =
    "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n<media_control>\n"
    "<presentation_token_control>\n<vc_primitive>\n";
constexpr const char* kBodyTail =
    "</vc_primitive>\n</presentation_token_control>\n</media_control>";

constexpr struct {
    int bit;
    const char* name;
} kModeBits[] = {
    {SIPCallHandler::H239_EMU_MODE_RFC_4796, "H239_EMU_MODE_RFC_4796"},
    {SIPCallHandler::H239_EMU_MODE_KV_TOKEN_CONTROL, "H239_EMU_MODE_KV_TOKEN_CONTROL"},
    {SIPCallHandler::H239_EMU_MODE_BFCP, "H239_EMU_MODE_BFCP"},
};

}  // namespace

// --- the mode ------------------------------------------------------------------------------

const char* TlcCallSIP::emulationModeName(int mode) {
    switch (mode) {
        case H239_EMU_MODE_UNKNOWN:
            return "H239_EMU_MODE_UNKNOWN";
        case H239_EMU_MODE_RFC_4796:
            return "H239_EMU_MODE_RFC_4796";
        case H239_EMU_MODE_KV_TOKEN_CONTROL:
            return "H239_EMU_MODE_KV_TOKEN_CONTROL";
        case H239_EMU_MODE_BFCP:
            return "H239_EMU_MODE_BFCP";
        default:
            return "?";
    }
}

UniStr TlcCallSIP::emulationModeText(int mode) {
    if (mode == H239_EMU_MODE_UNKNOWN) return UniStr("H239_EMU_MODE_UNKNOWN");
    UniStrBuf text;
    unsigned rest = static_cast<unsigned>(mode);
    for (const auto& bit : kModeBits) {
        if ((rest & static_cast<unsigned>(bit.bit)) == 0) continue;
        if (text.length() > 0) text.append(",");
        text.append(bit.name);
        rest &= ~static_cast<unsigned>(bit.bit);
    }
    if (rest != 0) {
        if (text.length() > 0) text.append(",");
        text.appendFormat("?(0x%08x)", rest);
    }
    return UniStr(text);
}

void TlcCallSIP::setH239EmulationMode(int mode) {
    const int old = h239Mode_.exchange(mode);
    if (old == mode) return;
    getLogger()->info("%s: Switching H.239 emulation mode from %s to %s",
                      TlcCall::getName().c_str(), emulationModeText(old).c_str(),
                      emulationModeText(mode).c_str());
}

bool TlcCallSIP::usesTokenMessages() const {
    return h239Mode_.load() != H239_EMU_MODE_RFC_4796;
}

bool TlcCallSIP::isH239Supported() const {
    if (h239Mode_.load() == H239_EMU_MODE_UNKNOWN) return false;
    UniRef<TlcMedium> medium = UniRef<TlcMedium>::adopt(TlcCall::getMedium(kPresentationMedium));
    if (!medium) return false;
    UniRef<RtpSession> session = medium->getSession();
    if (!session) return false;
    auto* socketSession = dynamic_cast<RtpSessionDSocket*>(session.get());
    if (socketSession == nullptr) return true;
    DSocketAddr remote;
    return socketSession->getAddress(RtpSessionTypes::SITE_REMOTE, RtpSessionTypes::DIR_DST,
                                     RtpSessionTypes::PROTO_RTP, RtpSessionTypes::CTX_CURRENT,
                                     remote);
}

// --- token-control bodies --------------------------------------------------------------------

UniStr TlcCallSIP::buildTokenControlBody(const H239Message& message) {
    UniStrBuf text;
    switch (message.getSubMessageId()) {
        case H239Message::PRESENTATION_TOKEN_REQUEST:
            text.append(kBodyHead);
            text.appendFormat(
                "<pres_token_request>\n<symmetryBreaking value=\"%d\"/>\n"
                "</pres_token_request>\n",
                message.getParameter(H239Message::PARAM_SYMMETRY_BREAKING));
            break;
        case H239Message::PRESENTATION_TOKEN_RESPONSE:
            text.append(kBodyHead);
            text.appendFormat(
                "<pres_token_response>\n<accepted status=\"%s\"/>\n"
                "</pres_token_response>\n",
                message.getParameter(H239Message::PARAM_ACKNOWLEDGE) == 1 ? "true" : "false");
            break;
        case H239Message::PRESENTATION_TOKEN_RELEASE:
            text.append(kBodyHead);
            text.append("<pres_token_release>\n</pres_token_release>\n");
            break;
        case H239Message::PRESENTATION_TOKEN_INDICATE_OWNER:
            text.append(kBodyHead);
            text.append("<pres_token_owner>\n</pres_token_owner>\n");
            break;
        default:
            return UniStr();
    }
    text.append(kBodyTail);
    return UniStr(text);
}

H239Message TlcCallSIP::tokenMessageFromInfo(const SIPTokenMessage& token) {
    if (token.getKind() == SIPTokenMessage::KIND_NONE) return H239Message();
    H239Message message(token.getKind());
    // The parser's parameter numbers are the H.239 ones (43, 126, 127).
    for (int i = 0; i < token.getParameterCount(); ++i) {
        message.setParameter(token.getParameterNumber(i), token.getParameterValue(i));
    }
    return message;
}

void TlcCallSIP::dispatchTokenControl(const SIPTokenMessage& token) {
    // A body without a known element was logged by the parser; the handler
    // gets nothing it could misread.
    const H239Message message = tokenMessageFromInfo(token);
    if (message.isValid()) onH239MessageReceived(message);
}

// --- sending
// ---------------------------------------------------------------------------------------

bool TlcCallSIP::sendH239MessageOnSignalling(const H239Message& message) {
    if (!isH239Supported()) return false;
    const UniStr name = TlcCall::getName();
    const int mode = h239Mode_.load();
    const int id = message.getSubMessageId();
    if (mode == H239_EMU_MODE_RFC_4796) return sendTokenInEmulation(message);
    if (mode != H239_EMU_MODE_KV_TOKEN_CONTROL) {
        getLogger()->error("%s: Unknown H.239 emulation mode=%08x", name.c_str(), mode);
        return false;
    }
    switch (id) {
        case H239Message::FLOW_CONTROL_RELEASE_REQUEST:
        case H239Message::FLOW_CONTROL_RELEASE_RESPONSE:
            // Flow control has no token-control element.
            return true;
        case H239Message::PRESENTATION_TOKEN_REQUEST:
        case H239Message::PRESENTATION_TOKEN_RESPONSE:
        case H239Message::PRESENTATION_TOKEN_RELEASE:
        case H239Message::PRESENTATION_TOKEN_INDICATE_OWNER: {
            UniRef<SIPManagedDialog> dialog = getSIPDialog();
            if (!dialog) return false;
            const bool sent = sendInDialog(sip_method::INFO, kTokenControlType,
                                           buildTokenControlBody(message), nullptr);
            if (!sent) {
                getLogger()->error("%s: Failed to send %s on INFO req.", name.c_str(),
                                   H239Message::kindName(H239Message::subMessageKind(id)));
            }
            return sent;
        }
        default:
            getLogger()->error("%s: Unknown H.239 message ID=%d", name.c_str(), id);
            return false;
    }
}

bool TlcCallSIP::sendTokenInEmulation(const H239Message& message) {
    const UniStr name = TlcCall::getName();
    UniRef<TlcMedium> medium = UniRef<TlcMedium>::adopt(TlcCall::getMedium(kPresentationMedium));
    const int direction = medium ? medium->getDirection() : TlcMedium::DIR_UNKNOWN;
    switch (message.getSubMessageId()) {
        case H239Message::PRESENTATION_TOKEN_REQUEST:
            // Granted by negotiating the medium's direction; a medium that
            // already sends both ways (or has no direction yet) cannot grant it.
            if (direction == TlcMedium::DIR_RXTX || direction == TlcMedium::DIR_UNKNOWN) {
                H239Message refusal(H239Message::PRESENTATION_TOKEN_RESPONSE);
                refusal.setParameter(H239Message::PARAM_REJECT, 1);
                postEmulatedIncoming(refusal);
            }
            return true;
        case H239Message::PRESENTATION_TOKEN_RESPONSE:
            if (message.getParameter(H239Message::PARAM_REJECT) == 1) {
                getLogger()->warn(
                    "%s: Cannot reject remote token request because H.239 emulation "
                    "mode is RFC-4796. Releasing the token.",
                    name.c_str());
                if (UniRef<H239Handler> handler = UniRef<H239Handler>::adopt(getH239Handler())) {
                    handler->releaseToken();
                }
            }
            return true;
        case H239Message::PRESENTATION_TOKEN_RELEASE:
            if (medium && (direction & TlcMedium::DIR_TX) != 0) {
                // Stops the sending with a new negotiation after the current one.
                medium->proposeNegotiableState(
                    TlcNegotiableState(nullptr, TlcMedium::DIR_DISABLED, nullptr));
                negotiateProposed();
            }
            return true;
        case H239Message::FLOW_CONTROL_RELEASE_REQUEST:
        case H239Message::FLOW_CONTROL_RELEASE_RESPONSE:
        case H239Message::PRESENTATION_TOKEN_INDICATE_OWNER:
            return true;
        default:
            getLogger()->error("%s: Unknown H.239 message ID=%d", name.c_str(),
                               message.getSubMessageId());
            return false;
    }
}

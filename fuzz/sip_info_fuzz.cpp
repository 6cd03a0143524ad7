// Fuzz target of the INFO payloads of a call's dialog: the input is one body,
// read as the dialog reads it, both as presentation-token control and as media
// control (the content type chooses between them; both readers take any text).
// What must hold: nothing reads outside the body; a token message has a known
// kind and at most one parameter, and the body built from it reads back as the
// same message; a media-control request built from what was read (fast update,
// bit rate of the named medium) reads back as the same request.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "base/text/UniStr.h"
#include "sip/api/SIPCallHandler.h"
#include "sip/dialog/SIPInfoPayload.h"
#include "sip/dialog/SIPTokenMessage.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;

bool sameToken(const SIPTokenMessage& a, const SIPTokenMessage& b) {
    if (a.getKind() != b.getKind() || a.getParameterCount() != b.getParameterCount()) return false;
    for (int i = 0; i < a.getParameterCount(); ++i) {
        if (a.getParameterNumber(i) != b.getParameterNumber(i) ||
            a.getParameterValue(i) != b.getParameterValue(i)) {
            return false;
        }
    }
    return true;
}

bool knownKind(int kind) {
    return kind == SIPTokenMessage::KIND_NONE || kind == SIPTokenMessage::KIND_REQUEST ||
           kind == SIPTokenMessage::KIND_RESPONSE || kind == SIPTokenMessage::KIND_RELEASE ||
           kind == SIPTokenMessage::KIND_OWNER;
}

void checkTokenControl(const UniStr& body) {
    const SIPTokenMessage token = sip_info::parseTokenControl(body, nullptr);
    FUZZ_CHECK(knownKind(token.getKind()));
    FUZZ_CHECK(token.getParameterCount() <= 1);
    if (token.getKind() == SIPTokenMessage::KIND_RESPONSE)
        FUZZ_CHECK(token.getParameterCount() == 1);
    const UniStr built = sip_info::buildTokenControl(token);
    if (token.getKind() == SIPTokenMessage::KIND_NONE) {
        FUZZ_CHECK(built.isEmpty());
        return;
    }
    FUZZ_CHECK(sameToken(sip_info::parseTokenControl(built, nullptr), token));
}

void checkMediaControl(const UniStr& body) {
    const sip_info::MediaControl control = sip_info::parseMediaControl(body);
    if (control.pictureFastUpdate) {
        FUZZ_CHECK(
            sip_info::parseMediaControl(sip_info::buildPictureFastUpdate()).pictureFastUpdate);
    }
    if (!control.hasBitrate) return;
    const int medium = control.bitrateMedium;
    FUZZ_CHECK(
        medium == sip_info::MediaControl::kNoMedium || medium == SIPCallHandler::MEDIUM_VIDEO ||
        medium == SIPCallHandler::MEDIUM_PRESENTATION || medium == SIPCallHandler::MEDIUM_AUDIO);
    if (medium == sip_info::MediaControl::kNoMedium) return;
    const sip_info::MediaControl back =
        sip_info::parseMediaControl(sip_info::buildBitrateChange(medium, control.bitrate));
    FUZZ_CHECK(back.hasBitrate && back.bitrate == control.bitrate && back.bitrateMedium == medium);
    FUZZ_CHECK(!back.pictureFastUpdate);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    // As the dialog holds a received body.
    const std::string text = fuzz_support::asText(data, size);
    const UniStr body(text.data(), static_cast<int>(text.size()));
    checkTokenControl(body);
    checkMediaControl(body);
    return 0;
}

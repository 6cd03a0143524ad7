// Fuzz target of the NOTIFY bodies of SIP subscriptions: the input is one
// body, read as the subscription reads it as PIDF, as XPIDF and as sipfrag
// (the content type chooses; the readers take any text). Pieces of the input
// also serve as the texts written into our own documents.
// What must hold: nothing reads outside the body; a presence status is one of
// the known values and a note no longer than the body; a sipfrag code is 0 or
// a status code; our own documents read back as written whatever the texts in
// them (the status of a PIDF document, status and note of an XPIDF one, the
// code of a sipfrag line).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "callcontrol/endpoint/TlcSubscription.h"
#include "callcontrol/sip/TlcNotifyBody.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;

void checkPresence(const tlc_notify::Presence& presence, std::string_view body) {
    FUZZ_CHECK(presence.status >= 0 && presence.status <= 4);
    FUZZ_CHECK(presence.note.size() <= body.size());
}

// Three texts cut from the input at its first two NUL bytes.
void splitTexts(std::string_view input, std::string_view texts[3]) {
    for (int i = 0; i < 2; ++i) {
        const size_t nul = input.find('\0');
        texts[i] = input.substr(0, nul);
        input = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    }
    texts[2] = input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const std::string input = fuzz_support::asText(data, size);
    const std::string_view body(input);

    // As received: each reader on the whole body.
    checkPresence(tlc_notify::readPresence(tlc_notify::kPidfType, body), body);
    checkPresence(tlc_notify::readPresence(tlc_notify::kXpidfType, body), body);
    checkPresence(tlc_notify::readPresence("application/xpidf+xml ; charset=utf-8", body), body);
    const int code = tlc_notify::readSipfragCode(body);
    FUZZ_CHECK(code == 0 || (code >= 100 && code <= 699));
    const int transfer = tlc_notify::transferStatusOfSipfragCode(code);
    FUZZ_CHECK(transfer >= 0 && transfer <= 5);

    // Our own documents with the input's texts in them read back as written.
    std::string_view texts[3];
    splitTexts(body, texts);
    const std::string pidf = tlc_notify::pidf(texts[0], 7, size % 2 ? "open" : "closed", texts[1]);
    FUZZ_CHECK(tlc_notify::readPresence(tlc_notify::kPidfType, pidf).status ==
               (size % 2 ? TlcSubscription::PRESENCE_OPEN : TlcSubscription::PRESENCE_CLOSED));
    const char* statusName = TlcSubscription::presenceStatusName(static_cast<int>(size % 4) + 1);
    const std::string xpidf = tlc_notify::xpidf(texts[0], 9, texts[1], statusName, texts[2]);
    const tlc_notify::Presence back = tlc_notify::readPresence(tlc_notify::kXpidfType, xpidf);
    FUZZ_CHECK(back.status == TlcSubscription::parsePresenceStatus(statusName));
    FUZZ_CHECK(back.note == texts[2]);
    if (code != 0) FUZZ_CHECK(tlc_notify::readSipfragCode(tlc_notify::sipfrag(code)) == code);
    return 0;
}

// Fuzz target of the SDP parser: the input is one session description. It is
// parsed, printed, and the print parsed again; every line is cloned and its
// typed members read.
// What must hold: nothing reads outside the input or loops; print and parse
// reach a fixpoint within a few rounds; a clone prints as its source.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "base/object/UniRef.h"
#include "sdp/attribute/SDPFieldA_crypto.h"
#include "sdp/attribute/SDPFieldA_fmtp.h"
#include "sdp/format/SDPVideoFormatH26x.h"
#include "sdp/line/SDPField.h"
#include "sdp/line/SDPFieldM.h"
#include "sdp/session/SDPDescSession.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;
constexpr int kMaxRounds = 4;

std::string print(const SDPDescSession* session) {
    const UniStr text = session->toString();
    return std::string(text.c_str(), static_cast<size_t>(text.length()));
}

UniRef<SDPDescSession> parse(const std::string& text) {
    auto session = UniRef<SDPDescSession>::adopt(new SDPDescSession());
    session->parse(UniStr(text.data(), static_cast<int>(text.size())));
    return session;
}

void readLines(SDPDescSession* session) {
    for (int i = 0; i < session->getFieldCount(); ++i) {
        auto line = session->getFieldAt(i);
        auto copy = UniRef<SDPField>::adopt(line->clone());
        FUZZ_CHECK(copy->toString() == line->toString());
        if (auto* m = dynamic_cast<SDPFieldM*>(line.get())) {
            (void)m->getPort();
            (void)m->getPortCount();
            for (int f = 0; f <= m->getFormatCount(); ++f) (void)m->getFormat(f);
        } else if (auto* crypto = dynamic_cast<SDPFieldA_crypto*>(line.get())) {
            (void)crypto->getSessionParamFlags();
            UniStr method;
            UniStr info;
            if (crypto->getKeyParam(0, method, info)) {
                unsigned char key[SDPFieldA_crypto::kInlineKeyCapacity];
                int length = sizeof key;
                int64_t lifetime = 0;
                int mki = 0;
                int mkiLength = 0;
                SDPFieldA_crypto::parseKeyInfo(info, key, length, &lifetime, &mki, &mkiLength);
            }
        } else if (auto* fmtp = dynamic_cast<SDPFieldA_fmtp*>(line.get())) {
            SDPVideoFormatH26x format;
            format.parseFmtp(fmtp);
            (void)format.paramString();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    auto first = parse(fuzz_support::asText(data, size));
    readLines(first.get());
    auto copy = UniRef<SDPDescSession>::adopt(first->clone());
    FUZZ_CHECK(print(copy.get()) == print(first.get()));

    // Printing is a fixpoint within a few rounds. Lines that failed to parse
    // print what they read (a crypto line with an unknown suite loses its key,
    // an "acap:0" prefix is not written), so a round may still drop text.
    std::string previous = print(first.get());
    bool settled = false;
    for (int round = 0; round < kMaxRounds && !settled; ++round) {
        const std::string next = print(parse(previous).get());
        settled = next == previous;
        previous = next;
    }
    FUZZ_CHECK(settled);
    return 0;
}

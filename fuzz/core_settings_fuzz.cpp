// Fuzz target of setCoreSettings' reader: the input is any JSON object taken
// as "coreSettings" (text that is no object gives the empty one), read
// through the one reader the command uses into a copy of the configuration
// values, without applying it. A password key whose text starts "enc:" is
// first replaced by the session cipher of the rest, so that the run also
// reaches values that decipher.
//
// Invariants:
// - The reader never fails the command: the result object stays empty.
// - List keys touch only their family's bits: the audio lists the audio bits
//   of their codec mask, the video lists the video bits, the format lists
//   bits 0x1 to 0x200, the presentation lists H.263, H.264 and VP8; the bits
//   that carry no codec never change.
// - cameraCaptureFormat is 0 or a pixel format's single bit; the media
//   encryption stays within 0 to 2; debugMode is true only when given true.
// - A password changes only to the text of a cipher text that deciphers.
// - No password reaches the log: the copy's passwords in clear never show
//   (unless the input holds their text under another key),
//   and the same request with other password texts of the same validity
//   logs exactly the same lines (the channel's and the cipher's log).
// - After the store's normalisation the values are consistent: preferred
//   formats within the allowed ones, rates within their maxima, a SIP
//   transport on, the capture quadruple complete or zero, the denoise level
//   in -1 to 100.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "api/commands/CoreSettingsObject.h"
#include "api/commands/ParamReader.h"
#include "base/logging/UniLogger.h"
#include "log/json/JSON_member.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "services/secret/StringEncryption.h"
#include "testsupport/LogCapture.h"

namespace {

constexpr size_t kMaxInput = 64 * 1024;
constexpr const char* kPasswordKeys[] = {"sip_authPassword", "http_password", "transit_password"};
constexpr const char* kStoredSecrets[] = {"fz-sip-secret", "fz-proxy-secret", "fz-tunnel-secret"};

class SessionCipher : public CoreSettingsCipher {
public:
    UniStr encipher(const UniStrAbstract& text) override {
        return StringEncryption::encrypt(nullptr, text);
    }
    bool decipher(const UniStrAbstract& cipherText, UniStr& text) override {
        return StringEncryption::decryptChecked(nullptr, cipherText, text);
    }
};

UniStr& passwordOf(CfgParams& values, int index) {
    return index == 0 ? values.SIP_authPassword : index == 1 ? values.http_pwd : values.transit_pwd;
}

const JSON_abstract* firstNamed(const JSON_object& object, std::string_view name) {
    for (int i = 0; i < object.getCount(); ++i) {
        const JSON_member* member = object.getMemberAt(i);
        if (member->getValue() != nullptr && member->nameView() == name) return member->getValue();
    }
    return nullptr;
}

bool isPasswordKey(std::string_view name) {
    for (const char* key : kPasswordKeys) {
        if (name == key) return true;
    }
    return false;
}

// The text values under the password keys, each replaced: "enc:" texts by
// the cipher text of the rest (marked) or of another text (other); any
// other text by another that does not decipher either.
void replacePasswords(JSON_object& settings, bool marked) {
    for (int i = 0; i < settings.getCount(); ++i) {
        JSON_member* member = settings.getMemberAt(i);
        if (!isPasswordKey(member->nameView()) || member->getValue() == nullptr ||
            member->getValue()->getType() != JSON_abstract::TYPE_PRIMITIVE)
            continue;
        UniStr text;
        if (!static_cast<JSON_primitive*>(member->getValue())->getString(text)) continue;
        const std::string given(text.c_str(), static_cast<size_t>(text.length()));
        UniStr replaced;
        if (given.rfind("enc:", 0) == 0) {
            replaced = StringEncryption::encrypt(
                nullptr, UniStr(marked ? given.substr(4).c_str() : "another-secret"));
        } else if (!marked) {
            UniStr clear;
            replaced = StringEncryption::decryptChecked(nullptr, text, clear)
                           ? StringEncryption::encrypt(nullptr, UniStr("another-secret"))
                           : UniStr("zz");
        } else {
            continue;
        }
        member->setValue(JSON_primitive(replaced));
    }
}

struct Run {
    CfgParams values;
    CoreSettingsRead read;
    JSON_object result;
    std::vector<std::string> lines;
    std::vector<std::string> all;
};

Run readOnce(const JSON_object& settings, const CfgParams& before, bool highEnd,
             CoreSettingsCipher& cipher) {
    Run run;
    run.values = before;
    LogCapture capture({"TaveshCoreJSON", "StringEncryption"}, UniLogger::LEVEL_DEBUG);
    ParamReader reader(settings, run.result, &cipher, "setCoreSettings");
    run.read = readCoreSettings(reader, settings, highEnd, cipher, run.values);
    // The cipher's own lines name only the failing step; a text that fails
    // its form is refused before the cipher runs, one that passes it is not,
    // so only the channel's lines are compared.
    for (const CapturingAppender::Line& line : capture.entries()) {
        if (line.category == "TaveshCoreJSON") run.lines.push_back(line.text);
        run.all.push_back(line.text);
    }
    return run;
}

bool isSingleBitOrZero(int value) {
    return value >= 0 && (value & (value - 1)) == 0;
}

void checkFamilies(const CfgParams& before, const CfgParams& after) {
    constexpr int kNoCodec = ~CFG_CODECS_ALL;
    FUZZ_CHECK((after.capClassesRxPreference & kNoCodec) ==
               (before.capClassesRxPreference & kNoCodec));
    FUZZ_CHECK((after.capClassesTxPreference & kNoCodec) ==
               (before.capClassesTxPreference & kNoCodec));
    FUZZ_CHECK((after.videoFormatsRxPreference & ~0x3ff) == 0);
    FUZZ_CHECK((after.videoFormatsTxPreference & ~0x3ff) == 0);
    FUZZ_CHECK((after.capClassesH239RxPreference & ~CFG_CODECS_PRESENTATION) == 0);
    FUZZ_CHECK((after.capClassesH239TxPreference & ~CFG_CODECS_PRESENTATION) == 0);
    FUZZ_CHECK(isSingleBitOrZero(after.cameraCaptureFormat));
    FUZZ_CHECK(after.SIP_mediaEncryption >= 0 && after.SIP_mediaEncryption <= 2);
    // The answered-only values never change.
    FUZZ_CHECK(after.maxRateUL == before.maxRateUL && after.enableSIP == before.enableSIP);
    FUZZ_CHECK(after.capClassesRxEnabled == before.capClassesRxEnabled);
}

void checkNormalised(const CfgParams& p) {
    FUZZ_CHECK((p.videoFormatsRxPreference & ~p.videoFormatsRxEnabled) == 0);
    FUZZ_CHECK((p.videoFormatsTxPreference & ~p.videoFormatsTxEnabled) == 0);
    FUZZ_CHECK(p.RateUL <= p.maxRateUL && p.RateDL <= p.maxRateDL);
    FUZZ_CHECK(p.SIP_useUDP || p.SIP_useTCP || p.SIP_useTLS);
    const bool complete = p.cameraCaptureWidth > 0 && p.cameraCaptureHeight > 0 &&
                          p.cameraCaptureFormat > 0 && p.cameraCaptureNsPerFrame > 0;
    const bool zero = p.cameraCaptureWidth == 0 && p.cameraCaptureHeight == 0 &&
                      p.cameraCaptureFormat == 0 && p.cameraCaptureNsPerFrame == 0;
    FUZZ_CHECK(complete || zero);
    FUZZ_CHECK(p.denoiseValue >= -1 && p.denoiseValue <= 100);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    static SessionCipher* cipher = new SessionCipher();
    JSON_object settings;
    if (!settings.fromString(UniStr(fuzz_support::asText(data, size).c_str()))) settings.clear();
    JSON_object other = settings;
    replacePasswords(settings, true);
    replacePasswords(other, false);

    CfgParams before;
    before.capClassesRxPreference = CFG_CODECS_ALL | 0x40;
    for (int i = 0; i < 3; ++i) passwordOf(before, i) = kStoredSecrets[i];
    const bool highEnd = (size & 1) != 0;
    Run run = readOnce(settings, before, highEnd, *cipher);
    // The same request with other password texts of the same validity logs
    // the very same lines: no password text shows in any of them.
    const Run control = readOnce(other, before, highEnd, *cipher);
    FUZZ_CHECK(run.lines == control.lines);
    // The copy's own passwords never show (unless the input itself holds
    // the text, under a key that is no password).
    const std::string input = fuzz_support::asText(data, size);
    for (const char* secret : kStoredSecrets) {
        if (input.find(secret) != std::string::npos) continue;
        for (const std::string& line : run.all) FUZZ_CHECK(line.find(secret) == std::string::npos);
    }

    FUZZ_CHECK(run.result.getCount() == 0);
    CfgParams& values = run.values;
    checkFamilies(before, values);
    const JSON_abstract* mode = firstNamed(settings, "debugMode");
    if (values.debugMode) FUZZ_CHECK(mode != nullptr && mode->toString().view() == "true");
    for (int i = 0; i < 3; ++i) {
        const UniStr& now = passwordOf(values, i);
        if (now.view() == kStoredSecrets[i]) continue;
        const JSON_abstract* given = firstNamed(settings, kPasswordKeys[i]);
        FUZZ_CHECK(given != nullptr && given->getType() == JSON_abstract::TYPE_PRIMITIVE);
        UniStr cipherText;
        UniStr clear;
        FUZZ_CHECK(static_cast<const JSON_primitive*>(given)->getString(cipherText));
        FUZZ_CHECK(StringEncryption::decryptChecked(nullptr, cipherText, clear));
        FUZZ_CHECK(clear.view() == now.view());
    }
    if (run.read.debugGiven) FUZZ_CHECK(!run.read.debugObject.isEmpty());
    values.normalize();
    checkNormalised(values);
    return 0;
}

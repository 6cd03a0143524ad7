// The core settings commands against nlohmann-json in the same program.
//
// Answer: getCoreSettings' object built from one snapshot of the core's
// values and printed (buildCoreSettings, JSON_object::toString), against
// nlohmann-json building the same members from the same snapshot, by the
// same rows, and dumping them.
// Reading: setCoreSettings' one reader taking that answer (parsed once) into
// a copy of the configuration values (readCoreSettings), against nlohmann
// reading the same keys of the same answer (parsed once into a
// nlohmann::json) into a copy with the same type checks.
// Both sides encipher and decipher the three passwords with the session
// cipher, as the commands do.
//
// Equal work is checked, not assumed: the summary parses our printed answer
// with nlohmann and compares it with the reference's (with a fixed cipher, so
// that the cipher texts agree), and compares the two copies the readers
// filled; a difference fails the run.
//
// Goal: each of ours at most 1.5 times the reference's time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "BenchMain.h"
#include "api/commands/CoreSettingsObject.h"
#include "api/commands/CoreSettingsTable.h"
#include "api/commands/ParamReader.h"
#include "log/json/JSON_object.h"
#include "services/config/CfgDebugText.h"
#include "services/secret/StringEncryption.h"

namespace {

using J = nlohmann::json;
using R = CoreSettingRule;
using V = CoreSettingProvider;

// The session cipher; fixed: a reversible marking instead, for the check.
class BenchCipher : public CoreSettingsCipher {
public:
    bool fixed = false;
    UniStr encipher(const UniStrAbstract& text) override {
        if (fixed) return UniStr("enc:") + text;
        return StringEncryption::encrypt(nullptr, text);
    }
    bool decipher(const UniStrAbstract& cipherText, UniStr& text) override {
        if (fixed) {
            if (!cipherText.view().starts_with("enc:")) return false;
            text = UniStr(cipherText.c_str() + 4);
            return true;
        }
        return StringEncryption::decryptChecked(nullptr, cipherText, text);
    }
};

BenchCipher& cipher() {
    static BenchCipher c;
    return c;
}

// A configured, provisioned client: names, links, devices, passwords.
const CoreSettingsSnapshot& snapshot() {
    static const CoreSettingsSnapshot s = [] {
        CoreSettingsSnapshot v;
        CfgParams& c = v.cfg;
        c.SIP_alias = "alice@sip.example.org";
        c.SIP_displayName = "Alice Example";
        c.SIP_authUsername = "alice";
        c.SIP_authPassword = "sip-password-1";
        c.SIP_registrar = "sip.example.org";
        c.http_user = "proxy-user";
        c.http_pwd = "proxy-password-2";
        c.transit_pwd = "tunnel-password-3";
        c.guestInviteURL = "https://meet.example.org/guest/invite";
        c.changePasswordURL = "https://meet.example.org/account/password";
        c.onlineHelpURL = "https://help.example.org/";
        c.extension = "4711";
        c.userAccountUUID = "5f0c7c1e-8b7e-4c52-9d4b-1f5f2a8f0c11";
        c.micDevice = "USB Microphone";
        c.speakerDevice = "USB Speaker";
        c.cameraDevice = "HD Webcam";
        c.capClassesRxEnabled = c.capClassesTxEnabled = CFG_CODECS_ALL;
        c.capClassesRxPreference = c.capClassesTxPreference = CFG_CODECS_ALL;
        c.capClassesH239RxPreference = c.capClassesH239TxPreference = CFG_CODECS_PRESENTATION;
        c.ringNotifications =
            R"([{"device":"USB Speaker","deviceClass":"RendererAudio","resource":"wav/ring.wav"}])";
        c.debug = CfgDebugText::toStored(UniStr(CfgDebugText::DEFAULT_OBJECT));
        v.user.enableInstantMsg = v.user.serverInstantMsg = true;
        v.provisioned.bannerUrl = "https://banner.example.org/";
        v.provisioned.bannerConfiguration = R"({"height":60,"rotate":true})";
        v.serverVersion = "5.4.1";
        v.latestVersion = "9.15.375";
        v.numLines = 2;
        v.micInUse = "USB Microphone";
        v.speakerInUse = "USB Speaker";
        v.cameraInUse = "HD Webcam";
        v.notificationsInUse = c.ringNotifications;
        return v;
    }();
    return s;
}

// --- the reference: the same rows through nlohmann ------------------------------------

J namesOf(std::span<const CoreSettingName> names, int mask) {
    J list = J::array();
    for (const CoreSettingName& n : names) {
        if ((mask & n.value) != 0) list.push_back(std::string(n.name));
    }
    return list;
}

std::span<const CoreSettingName> familyOf(R rule) {
    switch (rule) {
        case R::VideoFormats:
            return coreSettingVideoFormatNames();
        case R::AudioCodecs:
            return coreSettingAudioCodecNames();
        case R::VideoCodecs:
            return coreSettingVideoCodecNames();
        default:
            return coreSettingPresentationCodecNames();
    }
}

std::string str(const UniStrAbstract& text) {
    return std::string(text.c_str(), static_cast<size_t>(text.length()));
}

J parsedOr(const UniStr& text, J fallback) {
    J value = J::parse(str(text), nullptr, false);
    return value.is_discarded() ? fallback : value;
}

void referenceRow(const CoreSettingRow& row, const CoreSettingsSnapshot& s, J& out) {
    const CfgParams& c = s.cfg;
    const std::string key(row.key);
    switch (row.rule) {
        case R::Field:
            switch (row.field.type()) {
                case CfgType::Bool:
                    out[key] = row.field.boolOf(c);
                    return;
                case CfgType::Int:
                    if (!row.highEndOnly) out[key] = row.field.intOf(c);
                    return;
                case CfgType::Text:
                    out[key] = str(row.field.textOf(c));
                    return;
                default:
                    out[key] = parsedOr(row.field.objectOf(c).toString(), J::object());
                    return;
            }
        case R::UserFlag:
            out[key] = s.user.*row.userFlag;
            return;
        case R::InstantMsg:
            out[key] = s.user.enableInstantMsg && s.user.serverInstantMsg;
            return;
        case R::Presence:
            out[key] = c.xmppSupported || (s.user.enablePresence && s.user.serverPresence);
            return;
        case R::Provided:
            if (row.provider == V::NumLines) {
                out[key] = s.numLines;
            } else {
                out[key] = str(coreSettingProvided(s, row.provider));
            }
            return;
        case R::ProvidedObject: {
            J object = parsedOr(coreSettingProvided(s, row.provider), J());
            if (object.is_object()) out[key] = object;
            return;
        }
        case R::False:
            out[key] = false;
            return;
        case R::NonEmptyObject:
            out[key] = row.field.objectOf(c).getCount() > 0;
            return;
        case R::Colour: {
            UniColor colour = row.field.colourOf(c);
            int r = 0, g = 0, b = 0;
            colour.getRGB(&r, &g, &b);
            out[key] = nlohmann::ordered_json{{"r", r}, {"g", g}, {"b", b}}.dump();
            return;
        }
        case R::VideoFormats:
        case R::AudioCodecs:
        case R::VideoCodecs:
        case R::PresentationCodecs:
            out[key] = namesOf(familyOf(row.rule), row.field.intOf(c));
            return;
        case R::PixelFormat:
        case R::MediaEncryption: {
            const auto names = row.rule == R::PixelFormat ? coreSettingPixelFormatNames()
                                                          : coreSettingEncryptionNames();
            const std::string_view name = coreSettingNameOf(names, row.field.intOf(c));
            out[key] = name.empty() ? std::string("INVALID") : std::string(name);
            return;
        }
        case R::Secret:
            out[key] = str(cipher().encipher(row.field.textOf(c)));
            return;
        case R::Device:
            out[key] = str(coreSettingProvided(s, row.provider));
            return;
        case R::FailedDevice:
            if (row.field.textOf(c).view() != coreSettingProvided(s, row.provider).view())
                out[key] = str(row.field.textOf(c));
            return;
        case R::Notifications:
            out[key] = parsedOr(s.notificationsInUse, J::array());
            return;
        case R::FailedNotifications:
            if (row.field.textOf(c).view() != s.notificationsInUse.view())
                out[key] = parsedOr(row.field.textOf(c), J::array());
            return;
        case R::DebugMode:
            out[key] = c.debugMode;
            return;
        case R::H264RxEnabled:
            out[key] = J{"CodecH264IPP", "CodecH264VDA"};
            return;
        case R::H264TxEnabled:
            out[key] = J{"CodecH264IPP"};
            return;
        case R::H264RxPreference:
        case R::H264TxPreference: {
            const bool rx = row.rule == R::H264RxPreference;
            const int bit = rx ? kH264ReceiveBit : kH264TransmitBit;
            J list = J::array();
            if ((c.PreferenceCodec_H264_IPP & bit) != 0) list.push_back("CodecH264IPP");
            if (rx && (c.PreferenceCodec_H264_VDA & bit) != 0) list.push_back("CodecH264VDA");
            out[key] = list;
            return;
        }
        case R::DebugObject:
            out[key] = c.debug.isEmpty() ? J::object()
                                         : parsedOr(CfgDebugText::fromStored(c.debug), J::object());
            return;
    }
}

J referenceAnswer(const CoreSettingsSnapshot& s) {
    J out = J::object();
    for (const CoreSettingRow& row : coreSettingRows()) referenceRow(row, s, out);
    return out;
}

// The reference reader: the same keys, the same kinds, into a copy.
int maskOf(std::span<const CoreSettingName> names, const J& list) {
    int mask = 0;
    for (const J& element : list) {
        if (!element.is_string()) continue;
        const int value = coreSettingValueOf(names, element.get_ref<const std::string&>());
        if (value > 0) mask |= value;
    }
    return mask;
}

void referenceRead(const J& in, CfgParams& v) {
    for (const CoreSettingRow* row : coreSettingReadOrder()) {
        if (row->highEndOnly) continue;
        const auto found = in.find(std::string(row->key));
        if (found == in.end()) {
            if (row->rule == R::DebugMode) v.debugMode = false;
            continue;
        }
        const J& value = *found;
        switch (row->rule) {
            case R::Field:
            case R::Device:
                if (row->field.type() == CfgType::Bool && value.is_boolean())
                    row->field.boolOf(v) = value.get<bool>();
                else if (row->field.type() == CfgType::Text && value.is_string())
                    row->field.textOf(v) = value.get_ref<const std::string&>().c_str();
                else if (row->field.type() == CfgType::Int && value.is_number())
                    row->field.intOf(v) = value.get<int>();
                break;
            case R::Colour:
                if (value.is_object() && value.contains("r") && value.contains("g") &&
                    value.contains("b"))
                    row->field.colourOf(v).setRGBA(value["r"].get<int>(), value["g"].get<int>(),
                                                   value["b"].get<int>(), 0);
                break;
            case R::VideoFormats:
            case R::PresentationCodecs:
                if (value.is_array()) row->field.intOf(v) = maskOf(familyOf(row->rule), value);
                break;
            case R::AudioCodecs:
            case R::VideoCodecs:
                if (value.is_array()) {
                    const int keep =
                        row->rule == R::AudioCodecs ? ~CFG_CODECS_AUDIO : ~CFG_CODECS_VIDEO;
                    int& mask = row->field.intOf(v);
                    mask = (mask & keep) | maskOf(familyOf(row->rule), value);
                }
                break;
            case R::PixelFormat:
                if (value.is_string()) {
                    const int p = coreSettingValueOf(coreSettingPixelFormatNames(),
                                                     value.get_ref<const std::string&>());
                    row->field.intOf(v) = p > 0 ? p : 0;
                }
                break;
            case R::MediaEncryption:
                if (value.is_string()) {
                    const int p = coreSettingValueOf(coreSettingEncryptionNames(),
                                                     value.get_ref<const std::string&>());
                    if (p >= 0) row->field.intOf(v) = p;
                }
                break;
            case R::Secret:
                if (value.is_string()) {
                    UniStr clear;
                    if (cipher().decipher(UniStr(value.get_ref<const std::string&>().c_str()),
                                          clear))
                        row->field.textOf(v) = clear;
                }
                break;
            case R::Notifications:
                if (value.is_array()) row->field.textOf(v) = value.dump().c_str();
                break;
            case R::DebugMode:
                v.debugMode = value.is_boolean() && value.get<bool>();
                break;
            case R::DebugObject:
                if (value.is_object() && !value.empty())
                    v.debug = CfgDebugText::toStored(UniStr(value.dump().c_str()));
                break;
            default:
                break;
        }
    }
}

// --- the runs ---------------------------------------------------------------------

std::map<std::string, double>& figures() {
    static std::map<std::string, double> all;
    return all;
}

// Arg 1: the session cipher; Arg 0: the fixed marking (the JSON work alone).
void record(benchmark::State& state, const char* name,
            std::chrono::steady_clock::duration elapsed) {
    cipher().fixed = false;
    figures()[std::string(name) + (state.range(0) != 0 ? "" : "_plain")] =
        std::chrono::duration<double, std::nano>(elapsed).count() /
        static_cast<double>(state.iterations());
}

void BM_GetCoreSettings_Ours(benchmark::State& state) {
    cipher().fixed = state.range(0) == 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        JSON_object answer;
        buildCoreSettings(snapshot(), false, cipher(), answer);
        benchmark::DoNotOptimize(answer.toString());
    }
    record(state, "get_ours", std::chrono::steady_clock::now() - start);
}

void BM_GetCoreSettings_Nlohmann(benchmark::State& state) {
    cipher().fixed = state.range(0) == 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(referenceAnswer(snapshot()).dump());
    record(state, "get_ref", std::chrono::steady_clock::now() - start);
}

// The request an interface sends back: the answer with each colour as the
// object it is read as (the answer carries its text).
std::string requestFrom(JSON_object& answer) {
    for (const CoreSettingRow& row : coreSettingRows()) {
        if (row.rule != R::Colour) continue;
        const UniStr key(std::string(row.key).c_str());
        JSON_object colour;
        colour.fromString(answer.getString(key));
        answer.set(key, colour);
    }
    return answer.toString().c_str();
}

// The request text for the cipher in use (built with it, so that its
// passwords decipher).
const std::string& answerText() {
    static std::string texts[2];
    std::string& text = texts[cipher().fixed ? 0 : 1];
    if (text.empty()) {
        JSON_object answer;
        buildCoreSettings(snapshot(), false, cipher(), answer);
        text = requestFrom(answer);
    }
    return text;
}

void BM_SetCoreSettingsRead_Ours(benchmark::State& state) {
    cipher().fixed = state.range(0) == 0;
    JSON_object settings;
    settings.fromString(UniStr(answerText().c_str()));
    JSON_object result;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        CfgParams copy = snapshot().cfg;
        ParamReader reader(settings, result, &settings, "setCoreSettings");
        benchmark::DoNotOptimize(readCoreSettings(reader, settings, false, cipher(), copy));
        benchmark::DoNotOptimize(copy);
    }
    record(state, "read_ours", std::chrono::steady_clock::now() - start);
}

void BM_SetCoreSettingsRead_Nlohmann(benchmark::State& state) {
    cipher().fixed = state.range(0) == 0;
    const J settings = J::parse(answerText());
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        CfgParams copy = snapshot().cfg;
        referenceRead(settings, copy);
        benchmark::DoNotOptimize(copy);
    }
    record(state, "read_ref", std::chrono::steady_clock::now() - start);
}

BENCHMARK(BM_GetCoreSettings_Ours)->Arg(1)->Arg(0);
BENCHMARK(BM_GetCoreSettings_Nlohmann)->Arg(1)->Arg(0);
BENCHMARK(BM_SetCoreSettingsRead_Ours)->Arg(1)->Arg(0);
BENCHMARK(BM_SetCoreSettingsRead_Nlohmann)->Arg(1)->Arg(0);

// Equal work: the answers agree as JSON values and the readers fill equal
// copies (with the fixed cipher, whose texts agree between the sides).
bool equalWork() {
    cipher().fixed = true;
    JSON_object ours;
    buildCoreSettings(snapshot(), false, cipher(), ours);
    const J reference = referenceAnswer(snapshot());
    const J oursParsed = J::parse(ours.toString().c_str(), nullptr, false);
    bool same = oursParsed == reference;
    if (!same) {
        std::printf("  UNEQUAL WORK: the answers differ\n");
        for (auto it = reference.begin(); it != reference.end(); ++it) {
            if (!oursParsed.contains(it.key()) || oursParsed[it.key()] != it.value())
                std::printf(
                    "    %s: ours %s, reference %s\n", it.key().c_str(),
                    oursParsed.contains(it.key()) ? oursParsed[it.key()].dump().c_str() : "absent",
                    it.value().dump().c_str());
        }
        if (oursParsed.size() != reference.size())
            std::printf("    %zu keys against %zu\n", oursParsed.size(), reference.size());
    }

    JSON_object request;
    request.fromString(UniStr(requestFrom(ours).c_str()));
    const J referenceRequest = J::parse(request.toString().c_str());
    const CfgParams start;  // the defaults: the snapshot's values differ
    CfgParams oursCopy = start;
    CfgParams refCopy = start;
    JSON_object result;
    ParamReader reader(request, result, &request, "setCoreSettings");
    readCoreSettings(reader, request, false, cipher(), oursCopy);
    referenceRead(referenceRequest, refCopy);
    // Member order of the debug object is not kept by nlohmann's object type.
    if (J::parse(CfgDebugText::fromStored(oursCopy.debug).c_str(), nullptr, false) ==
        J::parse(CfgDebugText::fromStored(refCopy.debug).c_str(), nullptr, false))
        refCopy.debug = oursCopy.debug;
    if (!(oursCopy == refCopy) || oursCopy == start ||
        !(oursCopy.SIP_authPassword == snapshot().cfg.SIP_authPassword)) {
        std::printf("  UNEQUAL WORK: the copies the readers filled differ\n");
        for (const CfgField& field : cfgFieldTable()) {
            if (!cfgFieldEquals(field, oursCopy, refCopy))
                std::printf("    %s: ours %s, reference %s\n", field.name,
                            cfgFieldText(field, oursCopy).c_str(),
                            cfgFieldText(field, refCopy).c_str());
        }
        same = false;
    }
    cipher().fixed = false;
    return same;
}

bool summary() {
    auto& f = figures();
    auto ratio = [&](const char* ours, const char* ref) {
        return f.count(ours) && f.count(ref) && f[ref] > 0 ? f[ours] / f[ref] : 0.0;
    };
    std::printf("\ncore settings against nlohmann-json (goal: ratio <= 1.5)\n");
    std::printf("  getCoreSettings build+print %8.0f ns vs %8.0f ns  ratio %.2f\n", f["get_ours"],
                f["get_ref"], ratio("get_ours", "get_ref"));
    std::printf("  setCoreSettings read        %8.0f ns vs %8.0f ns  ratio %.2f\n", f["read_ours"],
                f["read_ref"], ratio("read_ours", "read_ref"));
    std::printf("  without the cipher (the JSON work alone):\n");
    std::printf("  getCoreSettings build+print %8.0f ns vs %8.0f ns  ratio %.2f\n",
                f["get_ours_plain"], f["get_ref_plain"], ratio("get_ours_plain", "get_ref_plain"));
    std::printf("  setCoreSettings read        %8.0f ns vs %8.0f ns  ratio %.2f\n",
                f["read_ours_plain"], f["read_ref_plain"],
                ratio("read_ours_plain", "read_ref_plain"));
    return equalWork();
}

bool same = true;

}  // namespace

int main(int argc, char** argv) {
    const int status = runBenchmarksWithSummary(argc, argv, {}, [] { same = summary(); });
    return status != 0 ? status : (same ? 0 : 1);
}

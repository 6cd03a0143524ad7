#include "api/commands/CoreSettingsObject.h"

#include "api/commands/CoreSettingsTable.h"
#include "api/commands/ParamReader.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_member.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "services/config/CfgDebugText.h"

#include <unordered_map>
#include <vector>

namespace {

using J = CoreSettingJson;
using R = CoreSettingRule;
using V = CoreSettingProvider;

UniStr csTextOf(std::string_view view) {
    return UniStr(view.data(), static_cast<int>(view.size()));
}

// --- building ---------------------------------------------------------------------

std::span<const CoreSettingName> namesOf(CoreSettingRule rule) {
    switch (rule) {
        case R::VideoFormats:
            return coreSettingVideoFormatNames();
        case R::AudioCodecs:
            return coreSettingAudioCodecNames();
        case R::VideoCodecs:
            return coreSettingVideoCodecNames();
        case R::PresentationCodecs:
            return coreSettingPresentationCodecNames();
        default:
            return {};
    }
}

JSON_array namesOfMask(std::span<const CoreSettingName> names, int mask) {
    JSON_array list;
    for (const CoreSettingName& entry : names) {
        if ((mask & entry.value) != 0) list.add(JSON_primitive(csTextOf(entry.name)));
    }
    return list;
}

JSON_primitive fieldValue(const CfgMember& member, const CfgParams& cfg) {
    switch (member.type()) {
        case CfgType::Bool:
            return JSON_primitive(member.boolOf(cfg));
        case CfgType::Int:
            return JSON_primitive(member.intOf(cfg));
        case CfgType::Int64:
            return JSON_primitive(static_cast<long long>(member.int64Of(cfg)));
        case CfgType::Text:
            return JSON_primitive(member.textOf(cfg));
        default:
            return JSON_primitive();
    }
}

UniStr colourText(const UniColor& stored) {
    UniColor colour = stored;
    int r = 0;
    int g = 0;
    int b = 0;
    colour.getRGB(&r, &g, &b);
    JSON_object object;
    object.set(UniStr("r"), JSON_primitive(r));
    object.set(UniStr("g"), JSON_primitive(g));
    object.set(UniStr("b"), JSON_primitive(b));
    return object.toString();
}

JSON_array h264Preferences(const CfgParams& cfg, int bit, bool receive) {
    JSON_array list;
    for (const H264ImplementationName& entry : h264ImplementationNames()) {
        // The receive list names IPP and VDA, the transmit list IPP alone.
        if (entry.which == H264Implementation::MSDK) continue;
        if (!receive && entry.which == H264Implementation::VDA) continue;
        if ((h264PreferenceOf(cfg, entry.which) & bit) != 0)
            list.add(JSON_primitive(csTextOf(entry.name)));
    }
    return list;
}

JSON_array parsedArrayOr(const UniStr& text) {
    JSON_array list;
    if (!list.fromString(text)) list.clear();
    return list;
}

// Appends the row's member to out, unless the row leaves it out.
void buildRow(const CoreSettingRow& row, const CoreSettingsSnapshot& s, bool highEndVideo,
              CoreSettingsCipher& cipher, JSON_object& out) {
    const CfgParams& cfg = s.cfg;
    const UniStr key = csTextOf(row.key);
    switch (row.rule) {
        case R::Field:
            if (row.field.type() == CfgType::JsonObject) {
                out.append(key, row.field.objectOf(cfg));
            } else if (!row.highEndOnly || highEndVideo) {
                out.append(key, fieldValue(row.field, cfg));
            }
            return;
        case R::UserFlag:
            out.append(key, JSON_primitive(s.user.*row.userFlag));
            return;
        case R::InstantMsg:
            out.append(key, JSON_primitive(s.user.enableInstantMsg && s.user.serverInstantMsg));
            return;
        case R::Presence:
            out.append(key, JSON_primitive(cfg.xmppSupported ||
                                           (s.user.enablePresence && s.user.serverPresence)));
            return;
        case R::Provided:
            if (row.provider == V::NumLines) {
                out.append(key, JSON_primitive(s.numLines));
            } else {
                out.append(key, JSON_primitive(coreSettingProvided(s, row.provider)));
            }
            return;
        case R::ProvidedObject: {
            const UniStr& text = coreSettingProvided(s, row.provider);
            JSON_object object;
            if (!text.isEmpty() && object.fromString(text)) out.append(key, object);
            return;
        }
        case R::False:
            out.append(key, JSON_primitive(false));
            return;
        case R::NonEmptyObject:
            out.append(key, JSON_primitive(row.field.objectOf(cfg).getCount() > 0));
            return;
        case R::Colour:
            out.append(key, JSON_primitive(colourText(row.field.colourOf(cfg))));
            return;
        case R::VideoFormats:
        case R::AudioCodecs:
        case R::VideoCodecs:
        case R::PresentationCodecs:
            out.append(key, namesOfMask(namesOf(row.rule), row.field.intOf(cfg)));
            return;
        case R::PixelFormat: {
            const std::string_view name =
                coreSettingNameOf(coreSettingPixelFormatNames(), row.field.intOf(cfg));
            out.append(key, JSON_primitive(name.empty() ? UniStr("INVALID") : csTextOf(name)));
            return;
        }
        case R::MediaEncryption: {
            const std::string_view name =
                coreSettingNameOf(coreSettingEncryptionNames(), row.field.intOf(cfg));
            out.append(key, JSON_primitive(name.empty() ? UniStr("INVALID") : csTextOf(name)));
            return;
        }
        case R::Secret:
            out.append(key, JSON_primitive(cipher.encipher(row.field.textOf(cfg))));
            return;
        case R::Device:
            out.append(key, JSON_primitive(coreSettingProvided(s, row.provider)));
            return;
        case R::FailedDevice: {
            const UniStr& configured = row.field.textOf(cfg);
            if (configured.view() != coreSettingProvided(s, row.provider).view())
                out.append(key, JSON_primitive(configured));
            return;
        }
        case R::Notifications:
            out.append(key, parsedArrayOr(s.notificationsInUse));
            return;
        case R::FailedNotifications: {
            const UniStr& configured = row.field.textOf(cfg);
            if (configured.view() != s.notificationsInUse.view())
                out.append(key, parsedArrayOr(configured));
            return;
        }
        case R::DebugMode:
            out.append(key, JSON_primitive(cfg.debugMode));
            return;
        case R::H264RxEnabled: {
            JSON_array list;
            list.add(JSON_primitive("CodecH264IPP"));
            list.add(JSON_primitive("CodecH264VDA"));
            out.append(key, list);
            return;
        }
        case R::H264TxEnabled: {
            JSON_array list;
            list.add(JSON_primitive("CodecH264IPP"));
            out.append(key, list);
            return;
        }
        case R::H264RxPreference:
            out.append(key, h264Preferences(cfg, kH264ReceiveBit, true));
            return;
        case R::H264TxPreference:
            out.append(key, h264Preferences(cfg, kH264TransmitBit, false));
            return;
        case R::DebugObject: {
            JSON_object object;
            // An empty text answers {}, not the default object the store
            // would read it as.
            if (cfg.debug.isEmpty() || !object.fromString(CfgDebugText::fromStored(cfg.debug)))
                object.clear();
            out.append(key, object);
            return;
        }
    }
}

// --- reading ----------------------------------------------------------------------

// The first member of exactly that name (the one ParamReader reads), or null.
const JSON_abstract* memberNamed(const JSON_object& settings, std::string_view name) {
    for (int i = 0; i < settings.getCount(); ++i) {
        const JSON_member* member = settings.getMemberAt(i);
        if (member->getValue() != nullptr && member->nameView() == name) return member->getValue();
    }
    return nullptr;
}

// The first member of each row's key, found in one walk over the object
// (the member ParamReader's lookup would take for every mode used here).
class SettingsIndex {
public:
    explicit SettingsIndex(const JSON_object& settings) : found_(coreSettingRows().size()) {
        const auto& rows = rowsByKey();
        for (int i = 0; i < settings.getCount(); ++i) {
            const JSON_member* member = settings.getMemberAt(i);
            if (member->getValue() == nullptr) continue;
            const auto row = rows.find(member->nameView());
            if (row != rows.end() && found_[row->second] == nullptr)
                found_[row->second] = member->getValue();
        }
    }
    const JSON_abstract* of(const CoreSettingRow& row) const {
        return found_[static_cast<std::size_t>(&row - coreSettingRows().data())];
    }

private:
    static const std::unordered_map<std::string_view, std::size_t>& rowsByKey() {
        static const std::unordered_map<std::string_view, std::size_t> map = [] {
            std::unordered_map<std::string_view, std::size_t> keys;
            const auto rows = coreSettingRows();
            for (std::size_t i = 0; i < rows.size(); ++i) keys.emplace(rows[i].key, i);
            return keys;
        }();
        return map;
    }

    std::vector<const JSON_abstract*> found_;
};

bool isContainer(const JSON_abstract* value) {
    return value != nullptr && value->getType() != JSON_abstract::TYPE_PRIMITIVE;
}

ParamSpec silent(const CoreSettingRow& row, ParamType type) {
    return ParamSpec{
        .name = row.key, .type = type, .mode = ParamMode::SILENT, .expected = row.expected};
}

ParamSpec lenient(const CoreSettingRow& row, ParamType type) {
    return ParamSpec{.name = row.key, .type = type, .mode = ParamMode::LENIENT_OPTIONAL};
}

bool acceptable(ParamRead read) {
    return read == ParamRead::GIVEN || read == ParamRead::ABSENT;
}

// The mask of the names in a list; names not known are skipped.
int maskOfNames(std::span<const CoreSettingName> names, const JSON_array& list) {
    int mask = 0;
    for (int i = 0; i < list.getCount(); ++i) {
        const JSON_abstract* element = list.getElement(i, JSON_abstract::TYPE_PRIMITIVE);
        if (element == nullptr) continue;
        UniStr name;
        if (!static_cast<const JSON_primitive*>(element)->getString(name)) continue;
        const int value = coreSettingValueOf(names, name.view());
        if (value > 0) mask |= value;
    }
    return mask;
}

void readList(ParamReader& reader, const CoreSettingRow& row, const JSON_abstract* found,
              CfgParams& values) {
    const JSON_array* list = nullptr;
    if (reader.readFound(lenient(row, ParamType::ARRAY), found, list) != ParamRead::GIVEN) return;
    const int given = maskOfNames(namesOf(row.rule), *list);
    int& mask = row.field.intOf(values);
    switch (row.rule) {
        case R::AudioCodecs:
            mask = (mask & ~CFG_CODECS_AUDIO) | given;
            return;
        case R::VideoCodecs:
            mask = (mask & ~CFG_CODECS_VIDEO) | given;
            return;
        default:
            mask = given;
            return;
    }
}

ParamRead readColour(ParamReader& reader, const CoreSettingRow& row, const JSON_abstract* found,
                     CfgParams& values) {
    const ParamSpec spec = silent(row, ParamType::OBJECT);
    const JSON_object* object = nullptr;
    const ParamRead read = reader.readFound(spec, found, object);
    if (read != ParamRead::GIVEN) return read;
    double rgb[3] = {0, 0, 0};
    const char* const parts[3] = {"r", "g", "b"};
    for (int i = 0; i < 3; ++i) {
        const JSON_abstract* part = memberNamed(*object, parts[i]);
        const auto* number = part != nullptr && part->getType() == JSON_abstract::TYPE_PRIMITIVE
                                 ? static_cast<const JSON_primitive*>(part)
                                 : nullptr;
        if (number == nullptr || !number->isNumber() || !number->getDouble(rgb[i]))
            return reader.rejectOptional(spec, *object);
    }
    auto component = [](double v) { return v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v); };
    row.field.colourOf(values).setRGBA(component(rgb[0]), component(rgb[1]), component(rgb[2]), 0);
    return ParamRead::GIVEN;
}

ParamRead readSecret(ParamReader& reader, const CoreSettingRow& row, const JSON_abstract* found,
                     CoreSettingsCipher& cipher, CfgParams& values) {
    const ParamSpec spec = silent(row, ParamType::STRING);
    UniStr cipherText;
    const ParamRead read = reader.readFound(spec, found, cipherText);
    if (read != ParamRead::GIVEN) return read;
    UniStr text;
    if (!cipher.decipher(cipherText, text)) {
        // Logged as "***": the warning masks a password key's value.
        return reader.rejectOptional(spec, JSON_primitive(cipherText));
    }
    row.field.textOf(values) = text;
    return ParamRead::GIVEN;
}

// One set row (not the H.264 preferences, which read after debugMode);
// whether the read counts as acceptable.
bool readRow(ParamReader& reader, const CoreSettingRow& row, const JSON_abstract* found,
             CoreSettingsCipher& cipher, CfgParams& values, CoreSettingsRead& outcome) {
    switch (row.rule) {
        case R::Field:
        case R::Device:
            switch (row.field.type()) {
                case CfgType::Bool:
                    return acceptable(reader.readFound(silent(row, ParamType::BOOL), found,
                                                       row.field.boolOf(values)));
                case CfgType::Text:
                    return acceptable(reader.readFound(silent(row, ParamType::STRING), found,
                                                       row.field.textOf(values)));
                case CfgType::Int:
                    // An object or an array under a number's key is passed over.
                    if (isContainer(found)) return true;
                    return acceptable(reader.readFound(silent(row, ParamType::INT), found,
                                                       row.field.intOf(values)));
                default:
                    return true;
            }
        case R::Colour:
            return acceptable(readColour(reader, row, found, values));
        case R::VideoFormats:
        case R::AudioCodecs:
        case R::VideoCodecs:
        case R::PresentationCodecs:
            readList(reader, row, found, values);
            return false;  // not type-checked: never decides acceptability
        case R::PixelFormat: {
            UniStr name;
            const ParamRead read = reader.readFound(silent(row, ParamType::STRING), found, name);
            if (read == ParamRead::GIVEN) {
                const int value = coreSettingValueOf(coreSettingPixelFormatNames(), name.view());
                row.field.intOf(values) = value > 0 ? value : 0;
            }
            return acceptable(read);
        }
        case R::MediaEncryption: {
            static constexpr std::string_view kNames[] = {"DISABLED", "ENABLED", "REQUIRED"};
            ParamSpec spec = silent(row, ParamType::NAME);
            spec.names = kNames;
            spec.namesIgnoreCase = true;
            return acceptable(reader.readFound(spec, found, row.field.intOf(values)));
        }
        case R::Secret:
            return acceptable(readSecret(reader, row, found, cipher, values));
        case R::Notifications: {
            const JSON_array* list = nullptr;
            if (reader.readFound(lenient(row, ParamType::ARRAY), found, list) == ParamRead::GIVEN)
                row.field.textOf(values) = list->toString();
            return found == nullptr || list != nullptr;
        }
        case R::DebugMode: {
            bool on = false;
            const ParamRead read = reader.readFound(silent(row, ParamType::BOOL), found, on);
            values.debugMode = read == ParamRead::GIVEN && on;
            return acceptable(read);
        }
        case R::DebugObject: {
            const JSON_object* object = nullptr;
            if (reader.readFound(lenient(row, ParamType::OBJECT), found, object) ==
                    ParamRead::GIVEN &&
                object->getCount() > 0) {
                outcome.debugGiven = true;
                outcome.debugObject = object->toString();
                values.debug = CfgDebugText::toStored(outcome.debugObject);
            }
            return false;
        }
        default:
            return false;
    }
}

// The implementation preferences: only in debug mode with both lists given.
void readH264Preferences(const JSON_abstract* rx, const JSON_abstract* tx, CfgParams& values) {
    if (!values.debugMode || rx == nullptr || tx == nullptr) return;
    for (const H264ImplementationName& entry : h264ImplementationNames())
        h264PreferenceOf(values, entry.which) = 0;
    auto mark = [&values](const JSON_abstract* list, int bit) {
        if (list->getType() != JSON_abstract::TYPE_ARRAY) return;
        const auto* array = static_cast<const JSON_array*>(list);
        for (int i = 0; i < array->getCount(); ++i) {
            const UniStr name = array->getString(i);
            for (const H264ImplementationName& entry : h264ImplementationNames()) {
                if (name.view() == entry.name) h264PreferenceOf(values, entry.which) |= bit;
            }
        }
    };
    mark(rx, kH264ReceiveBit);
    mark(tx, kH264TransmitBit);
}

}  // namespace

const UniStr& coreSettingProvided(const CoreSettingsSnapshot& s, CoreSettingProvider provider) {
    static const UniStr kNone;
    switch (provider) {
        case V::ServerVersion:
            return s.serverVersion;
        case V::LatestVersion:
            return s.latestVersion;
        case V::BannerUrl:
            return s.provisioned.bannerUrl;
        case V::BannerConfiguration:
            return s.provisioned.bannerConfiguration;
        case V::MobileBannerUrl:
            return s.provisioned.mobileBannerUrl;
        case V::MobileBannerConfiguration:
            return s.provisioned.mobileBannerConfiguration;
        case V::UrlCustom1:
            return s.provisioned.customUrl1;
        case V::UrlCustom2:
            return s.provisioned.customUrl2;
        case V::UrlCustom3:
            return s.provisioned.customUrl3;
        case V::OperatorNumber:
            return s.operatorNumber;
        case V::MicInUse:
            return s.micInUse;
        case V::SpeakerInUse:
            return s.speakerInUse;
        case V::CameraInUse:
            return s.cameraInUse;
        case V::None:
        case V::NumLines:
            break;
    }
    return kNone;
}

void buildCoreSettings(const CoreSettingsSnapshot& snapshot, bool highEndVideo,
                       CoreSettingsCipher& cipher, JSON_object& out) {
    for (const CoreSettingRow& row : coreSettingRows())
        buildRow(row, snapshot, highEndVideo, cipher, out);
}

CoreSettingsRead readCoreSettings(ParamReader& reader, const JSON_object& settings,
                                  bool highEndVideo, CoreSettingsCipher& cipher,
                                  CfgParams& values) {
    CoreSettingsRead outcome;
    const SettingsIndex index(settings);
    const CoreSettingRow* rxPreference = nullptr;
    for (const CoreSettingRow* row : coreSettingReadOrder()) {
        if (row->highEndOnly && !highEndVideo) continue;
        if (row->rule == R::H264RxPreference) {
            rxPreference = row;
            continue;
        }
        if (row->rule == R::H264TxPreference) {
            // The receive list's row stands just before it.
            readH264Preferences(index.of(*rxPreference), index.of(*row), values);
            continue;
        }
        if (readRow(reader, *row, index.of(*row), cipher, values, outcome))
            outcome.acceptable = true;
    }
    return outcome;
}

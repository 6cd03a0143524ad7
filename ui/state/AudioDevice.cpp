/*
 * Turns the data source of an output device into its kind and the texts shown for it.
 * setDeviceId() asks the audio system once and keeps the code in type_; the later queries work
 * from that stored code and the name, without asking again. A code found in the table marks the
 * device as built-in.
 */
#include "ui/state/AudioDevice.h"

#include "platform/coreaudio/AudioObjects.h"
#include "ui/shell/kit/UIUtils.h"

namespace state {

namespace {

// The data sources of the built-in outputs, with their texts.
struct AudioDataSourceRow {
    uint32_t code;
    const char* text;
};

// Adding a row also changes isBuiltIn(), and with it displayableName().
constexpr AudioDataSourceRow kAudioDataSources[] = {
    {coreaudio::audioFourCC("ispk"), "Internal Speakers"},
    {coreaudio::audioFourCC("espk"), "External Speakers"},
    {coreaudio::audioFourCC("hdpn"), "Headphones"},
    {coreaudio::audioFourCC("line"), "Line Out"},
    {coreaudio::audioFourCC("spdf"), "SPDIF Out"},
};

const AudioDataSourceRow* audioDataSourceRow(int64_t type) {
    for (const AudioDataSourceRow& row : kAudioDataSources) {
        if (type == static_cast<int64_t>(row.code)) return &row;
    }
    return nullptr;
}

QString audioDeviceLocalized(const char* text) {
    return kit::UIUtils::localizedStringForKey(QString::fromUtf8(text));
}

}  // namespace

void AudioDevice::setDeviceId(uint32_t deviceId, coreaudio::AudioObjects& objects) {
    deviceId_ = deviceId;
    uint32_t source = 0;
    if (objects.getUInt32(deviceId, {coreaudio::kSelectorDataSource, coreaudio::kScopeOutput, 0},
                          &source) != coreaudio::kOk) {
        // A failed query leaves 0, which matches no row: the device counts as not built-in and its
        // type text is empty.
        source = 0;
    }
    type_ = source;
}

QString AudioDevice::name() const {
    // Returns a copy made under the lock, so a later setName() cannot change what the caller
    // holds.
    std::lock_guard<std::mutex> guard(nameMutex_);
    return name_;
}

void AudioDevice::setName(const QString& name) {
    std::lock_guard<std::mutex> guard(nameMutex_);
    name_ = name;
}

bool AudioDevice::isBuiltIn() const {
    return audioDataSourceRow(type_) != nullptr;
}

bool AudioDevice::isHeadphone() const {
    // The name test also catches external devices: "USB Headset" is a headphone without being
    // built-in.
    return type_ == static_cast<int64_t>(coreaudio::kDataSourceHeadphones) ||
           name().toLower().contains(QLatin1String("head"));
}

QString AudioDevice::displayableName() const {
    if (!isBuiltIn()) return name();
    return audioDeviceLocalized(isHeadphone() ? "Built-in Headphone Jack" : "Built-in Speakers");
}

// Made here rather than through a translated printf format, which a strings
// file could turn into a format reading arguments that are not there. A zero
// byte (no data source) gives no character, as it ends a C text.
QString AudioDevice::typeAsString() const {
    // Highest byte first: 0x6864706e gives "hdpn".
    QString text;
    for (int shift : {24, 16, 8, 0}) {
        const auto byte = static_cast<unsigned char>((type_ >> shift) & 0xff);
        if (byte != 0) text += QChar::fromLatin1(static_cast<char>(byte));
    }
    return text;
}

QString AudioDevice::displayableType() const {
    const AudioDataSourceRow* row = audioDataSourceRow(type_);
    // An unlisted code is shown bare, a listed one as "Headphones (hdpn)".
    if (row == nullptr) return typeAsString();
    return audioDeviceLocalized(row->text) + QStringLiteral(" (%1)").arg(typeAsString());
}

QString AudioDevice::description() const {
    // One arg() call fills every place in a single pass, so a "%3" inside a device name stays as
    // it is.
    return QStringLiteral(
               "<AudioDevice: %1> name=%2, id=%3, type=%4 raw=%5 bi=%6, head=%7, "
               "display=%8")
        .arg(QStringLiteral("0x") + QString::number(reinterpret_cast<quintptr>(this), 16), name(),
             QString::number(deviceId_), displayableType(), QString::number(type_),
             QString::number(isBuiltIn() ? 1 : 0), QString::number(isHeadphone() ? 1 : 0),
             displayableName());
}

}  // namespace state

/*
 * Loads an INI file into a configuration store, overlays an optional SIP account, saves the result
 * and prints what differs from the defaults. The object is also the store's host: the store calls
 * back into it for the file path and for device, video and core event requests, which are printed
 * and, where an answer is due, answered with success. open() has to come first, as apply() and
 * print() use the store it creates.
 */
#include "ProbeSettings.h"

#include <string>

#include "ProbeReport.h"
#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "log/config/UniConfigSections.h"
#include "settings/CfgFieldTable.h"

namespace callprobe {

namespace {

constexpr const char* kSide = "settings";
constexpr const char* kSecretShown = "***";

// The store's log lines, as "settings" lines of the probe.
class StoreLineAppender : public UniAppender {
public:
    StoreLineAppender() : UniAppender("%m") {}
    void write(const UniLoggingEvent&, const char* line) override {
        // say() ends the line itself, so trailing line ends are cut first: "loaded\r\n" is printed
        // as "loaded", without a blank line after it.
        std::string text = line;
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        say(kSide, text);
    }
};

}  // namespace

ProbeSettings::ProbeSettings(std::string path) : path_(std::move(path)) {}

// The store goes first, while its host and the appender still exist, so whatever it logs on the
// way out is still printed. The appender is then taken off the logger before this object's
// reference is released; it is null when open() never ran.
ProbeSettings::~ProbeSettings() {
    store_.reset();
    if (appender_ != nullptr) {
        UniLogger::getLogger(TaveshCfg::LOGGER_NAME)->removeAppender(appender_);
        appender_->release();
    }
}

bool ProbeSettings::open(std::string* why) {
    UniLogger* logger = UniLogger::getLogger(TaveshCfg::LOGGER_NAME);
    // Attached before the store is built, so that lines logged by its constructor and by load()
    // are printed too. It stays attached when loading fails, until the destructor removes it.
    appender_ = new StoreLineAppender();
    logger->setLevel(UniLogger::LEVEL_INFO);
    logger->addAppender(appender_);
    store_ = std::make_unique<TaveshCfg>(*this);
    if (store_->load()) {
        // Read as the store reads it: keys and values case-sensitive.
        UniConfigSections file(false, UniStr(path_.c_str()), logger, true, 1);
        const UniStr section = store_->getSection();
        for (const CfgField& field : cfgFieldTable()) {
            // Rows without a key of their own in the file, and bit families, cannot be matched by
            // a single key lookup.
            if (field.fileKey == nullptr || field.bits != CfgBits::None) continue;
            if (file.hasKeyC(section, field.fileKey)) fileRows_.push_back(&field);
        }
        return true;
    }
    // Goes through the store's logger, so the appender prints it as a "settings" line as well.
    logger->warn("Failed to read user config from file.");
    if (why != nullptr) *why = "--settings: cannot read " + path_;
    return false;
}

// The account overrides the loaded values; without one they are applied as loaded and *address
// ends up empty. On a failed save the values are already applied in the store and *address is
// already set.
bool ProbeSettings::apply(const Account* account, std::string* address, std::string* why) {
    CfgParams values = store_->getCfgParams();
    if (account != nullptr) {
        values.SIP_alias = (account->user + "@" + account->domain).c_str();
        values.SIP_authUsername = account->user.c_str();
        values.SIP_authPassword = account->password.c_str();
        values.SIP_useRegistrar = true;
        values.SIP_registrar = account->domain.c_str();
        if (account->port > 0)
            values.SIP_customportRegistrar = std::to_string(account->port).c_str();
        values.SIP_registrar_useTLS = account->transport == "tls";
        // The file's TLS setting is only ever widened: with TLS on in the file and a "udp"
        // account, SIP_registrar_useTLS becomes false but SIP_useTLS stays true.
        values.SIP_useTLS = values.SIP_useTLS || account->transport == "tls";
    }
    store_->setCfgParams(values, false, false, false);
    // Read back from the store, because the local address is its choice and not part of what the
    // account supplies.
    const CfgParams applied = store_->getCfgParams();
    address->clear();
    if (account != nullptr) {
        *address = applied.IPlocal.c_str();
        say(kSide, "local address for the registrar " + account->domain + ": " + *address);
    }
    // The apply saves what it took; the store does not say whether the save
    // went through, so it is written once more and the answer read.
    if (!store_->save()) {
        *why = "--settings: the values applied could not be saved to " + path_;
        return false;
    }
    say(kSide, "saved to " + path_);
    return true;
}

void ProbeSettings::print() {
    const CfgParams values = store_->getCfgParams();
    const CfgParams defaults = store_->getDefaultCfgParams();
    for (const CfgField& field : cfgFieldTable()) {
        if (cfgFieldEquals(field, values, defaults)) continue;
        // A secret's text is never even formatted, and the fixed mask does not reveal its length.
        const std::string shown =
            field.secret != CfgSecret::None ? kSecretShown : cfgFieldText(field, values);
        say(kSide, std::string(field.name) + " = " + shown);
    }
    // Asked of the store directly, not through the field table; the line appears only when a
    // password is set.
    if (!store_->getAccessPassword().isEmpty())
        say(kSide, std::string("accessPassword = ") + kSecretShown);
}

// Only the configuration file has a path here; any other kind gets an empty string.
UniStr ProbeSettings::getFilePath(int kind) {
    return kind == FILE_KIND_CONFIG ? UniStr(path_.c_str()) : UniStr();
}

// True tells the store that the request succeeded, though no device is opened; the other
// re-initialisations answer likewise.
bool ProbeSettings::initAudioCapture(const CfgParams& values) {
    say(kSide, std::string("re-initialise audio capture: \"") + values.micDevice.c_str() + "\"");
    return true;
}

bool ProbeSettings::initAudioPlayback(const CfgParams& values) {
    say(kSide,
        std::string("re-initialise audio playback: \"") + values.speakerDevice.c_str() + "\"");
    return true;
}

bool ProbeSettings::initNotifications(const CfgParams& values) {
    say(kSide, std::string("re-initialise notifications: ") + values.ringNotifications.c_str());
    return true;
}

bool ProbeSettings::reinitVideoSubsystem(const CfgParams& values) {
    say(kSide, std::string("re-initialise video: \"") + values.cameraDevice.c_str() + "\"");
    return true;
}

bool ProbeSettings::selectVideoCaptureFormat(int width, int height, int nsPerFrame) {
    say(kSide, "choose the camera format: " + std::to_string(width) + "x" + std::to_string(height) +
                   " at " + std::to_string(nsPerFrame) + " ns per frame");
    return true;
}

void ProbeSettings::setEndpointCallRates(int rateDL, int rateUL) {
    say(kSide, "call rates: receive " + std::to_string(rateDL) + " send " + std::to_string(rateUL) +
                   " bit/s");
}

void ProbeSettings::applyCaptureFormatToLine(int line, bool fromCamera) {
    say(kSide, "capture format to line " + std::to_string(line) +
                   (fromCamera ? " from the camera" : " unset"));
}

// The parameter is appended only when there is one, so an event without it leaves no trailing
// space.
void ProbeSettings::postCoreEventText(int kind, const UniStr& parameter) {
    std::string text = std::string("core event ") + coreEventName(kind);
    if (!parameter.isEmpty()) text += std::string(" ") + parameter.c_str();
    say(kSide, text);
}

void ProbeSettings::setLoginItem(bool enabled) {
    say(kSide, std::string("login item ") + (enabled ? "on" : "off"));
}

}  // namespace callprobe

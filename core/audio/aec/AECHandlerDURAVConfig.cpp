// The engine host's configuration file "aec.ini": loading, the dated backup
// of an outdated file, and every write back.
//
// A user may edit the file while a call runs, and the host writes it too
// (the defaults of an outdated file, the microphone level reached). Each
// write therefore reads the file again just before it and changes only the
// host's own keys, so an edit made since the host loaded it survives. The
// file is replaced through a temporary file and a rename (mode 0600); a
// missing folder is made private (0700). A symbolic link or any other
// non-regular file in place of aec.ini is read but never written through:
// the host keeps its settings in memory and says so.
#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>

#include "audio/aec/AECHandlerDURAV.h"
#include "base/file/UniFile.h"
#include "base/logging/UniLogger.h"
#include "base/sysinfo/UniSysInfo.h"
#include "echocanceller/engine/I_DURAV.h"
#include "log/config/UniConfig.h"
#include "log/config/UniConfigSections.h"

namespace {

enum class DuravFileKind { Missing, Regular, Other };

DuravFileKind duravFileKind(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return DuravFileKind::Missing;
    return S_ISREG(status.st_mode) ? DuravFileKind::Regular : DuravFileKind::Other;
}

// Reads the file again, lets change() set the host's keys and saves it.
bool duravRewrite(const std::string& path, UniLogger* logger,
                  const std::function<void(UniConfigSections&)>& change) {
    const DuravFileKind kind = duravFileKind(path);
    if (kind == DuravFileKind::Other) {
        logger->warn("%s is not a regular file: settings kept in memory", path.c_str());
        return false;
    }
    if (!UniFileUtils::makeDirectories(path.c_str(), false)) {
        logger->warn("cannot create the folder of %s: settings kept in memory", path.c_str());
        return false;
    }
    UniConfigSections file(false, UniStr(path.c_str()), nullptr, true, 1);
    // A file that exists but could not be read whole is never replaced by
    // what little the host knows of it.
    if (kind == DuravFileKind::Regular && file.getLastError() != 0 && file.getSectionCount() == 0) {
        struct stat status;
        if (stat(path.c_str(), &status) == 0 && status.st_size > 0) {
            logger->warn("cannot read %s again: not rewritten", path.c_str());
            return false;
        }
    }
    change(file);
    // Nothing to change on disk: keep the file (no new inode, no sync), only
    // make sure it is private.
    if (kind == DuravFileKind::Regular) {
        std::ifstream in(path, std::ios::binary);
        const std::string current((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
        const UniStr wanted = file.toString();
        if (current == std::string(wanted.c_str(), static_cast<size_t>(wanted.length()))) {
            chmod(path.c_str(), UniFile::PRIVATE_FILE_MODE);
            return true;
        }
    }
    if (!file.save()) {
        logger->warn("cannot save %s: settings kept in memory", path.c_str());
        return false;
    }
    return true;
}

std::string duravToday() {
    const time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    char text[16];
    strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

}  // namespace

void AECHandlerDURAV::loadConfiguration() {
    const std::string model = UniSysInfo::getHardwareModel().c_str();
    aecLogger_->info("DURAV Hosted on %s", model.c_str());
    const std::string& path = configPath_;
    UniConfigSections file(false, UniStr(path.c_str()), nullptr, true, 1);
    const int readError = file.getLastError();
    aecLogger_->info("Running DURAV AEC Version %s", engine_->GetVersion());
    const bool hasSection = file.getSectionKeyCountC(kDuravSection) >= 0;
    const UniStr revision = file.getStringCCC(kDuravSection, "cfgRevision", "");
    const bool current = std::string(revision.c_str()) == kDuravRevision;
    if (hasSection && !current) {
        aecLogger_->warn("configuration revision '%s' != current revision '%s'.", revision.c_str(),
                         kDuravRevision);
    }
    settings_ = AECDuravSettings::defaultsFor(model, aecLogger_);
    if (readError == 0 && hasSection && current) {
        aecLogger_->debug("Loading AECHandlerDURAV config from %s", path.c_str());
        settings_.readFrom(file);
        settings_.boundDelayLines(engine_->GetMicDelayLineMax(), engine_->GetSpkrDelayLineMax());
        // Written back as read (the bounded values stay in memory only).
        duravRewrite(path, aecLogger_, [](UniConfigSections&) {});
        return;
    }
    const std::string backup = path + "." + duravToday();
    aecLogger_->debug("Backup configuration to %s", backup.c_str());
    const UniFile original(path.c_str());
    if (duravFileKind(path) == DuravFileKind::Regular) {
        original.copyTo(UniFile(backup.c_str()), true);
    } else if (duravFileKind(path) == DuravFileKind::Missing) {
        original.create(true);
    }
    aecLogger_->debug("Initialized AECHandlerDURAV with defaults");
    if (readError == 0 || readError == UniConfig::ERROR_READ) {
        aecLogger_->debug("Saving AECHandlerDURAV configuration to %s", path.c_str());
        const AECDuravSettings defaults = settings_;
        duravRewrite(path, aecLogger_, [&defaults](UniConfigSections& f) { defaults.writeTo(f); });
    }
}

void AECHandlerDURAV::storeInitialMicLevel() {
    if (!settings_.localGainControlEnable || currentMicLevel_ == 0 ||
        currentMicLevel_ == settings_.initialMicLvl)
        return;
    aecLogger_->debug("Changing initial mic level from %d to %d", settings_.initialMicLvl,
                      currentMicLevel_);
    settings_.initialMicLvl = currentMicLevel_;
    if (configPath_.empty()) return;
    const int level = currentMicLevel_;
    duravRewrite(configPath_, aecLogger_, [level](UniConfigSections& f) {
        f.setIntCC(kDuravSection, "initialMicLvl", level);
    });
}

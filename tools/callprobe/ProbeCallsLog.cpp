#include "ProbeCallsLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ProbeReport.h"
#include "base/object/UniRef.h"
#include "base/time/UniDate.h"
#include "base/time/UniTimeSpan.h"
#include "datastore/callslog/CallsLogger.h"
#include "datastore/callslog/LogLine.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/host/DataStoreHost.h"

namespace callprobe {

// What the stores ask of the core: the probe has no configuration store of
// its own here and no client API, so the values are the defaults and the
// stores run in their local modes only.
class ProbeStoreHost : public DataStoreHost {
public:
    CfgParams getCfgParams() override { return values_; }
    UserSettingsParams getUserSettings() override { return settings_; }
    bool isPellamorMode() override { return false; }
    DeploymentSettings getDeploymentSettings() override { return deployment_; }
    UniRef<AddressBook> getAddressBook() override { return book_; }
    bool prepareClientApiRequest(const char*, HttpAction&, UniStr& error) override {
        error = "callprobe has no client API";
        return false;
    }
    bool sendClientApiRequest(HttpAction&, UniStr&, const HttpResponse*& reply,
                              UniStr& error) override {
        reply = nullptr;
        error = "callprobe has no client API";
        return false;
    }

    void setBook(AddressBook* book) { book_ = UniRef<AddressBook>(book); }

private:
    CfgParams values_;
    UserSettingsParams settings_;
    DeploymentSettings deployment_;
    UniRef<AddressBook> book_;
};

namespace {

// Makes the folder and the folders above it when missing.
bool makeFolders(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        const std::string part = path.substr(0, at);
        if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

ProbeCallsLog::ProbeCallsLog() : host_(std::make_unique<ProbeStoreHost>()) {}

ProbeCallsLog::~ProbeCallsLog() {
    host_->setBook(nullptr);
    if (logger_ != nullptr) logger_->release();
    if (book_ != nullptr) book_->release();
}

std::string ProbeCallsLog::defaultFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && data[0] == '/') return std::string(data) + "/callprobe";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && home[0] != '\0' ? home : ".") + "/.local/share/callprobe";
}

bool ProbeCallsLog::open(const std::string& folder, const std::string& contactsPath,
                         std::string& why) {
    if (!makeFolders(folder)) {
        why = "the data folder " + folder + " could not be made: " + std::strerror(errno);
        return false;
    }
    logPath_ = folder + "/log.db";
    const int fd = ::open(logPath_.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = "the calls log " + logPath_ + " could not be made: " + std::strerror(errno);
        return false;
    }
    close(fd);
    logger_ = new CallsLogger(*host_, UniStr(logPath_.c_str()));
    if (!logger_->start(CallsLogger::MODE_LOCAL, nullptr, nullptr) ||
        logger_->getState() != CallsLogger::STATE_LOADED) {
        why = "the calls log " + logPath_ + " could not be loaded";
        return false;
    }
    if (!contactsPath.empty()) {
        book_ = new AddressBook(*host_, UniStr(contactsPath.c_str()));
        book_->sync(AddressBook::AddressBookMode_Local, nullptr, nullptr);
        if (book_->getState() != AddressBook::AddressBookState_Ready) {
            why = "the address book " + contactsPath + " could not be loaded";
            return false;
        }
        host_->setBook(book_);
        say("contacts", std::to_string(book_->getCount()) + " contacts from " + contactsPath);
    }
    return true;
}

LogLine* ProbeCallsLog::begin(const std::string& remoteParty, int callType) {
    auto* entry = new LogLine(host_.get());
    entry->setStartDate(UniDate(true, UniDate::LAYOUT_DIGITS));
    entry->setRemoteParty(UniStr(remoteParty.c_str()), LogLine::PROTOCOL_SIP);
    entry->setCallType(callType);
    return entry;
}

bool ProbeCallsLog::end(LogLine* entry) {
    if (entry == nullptr) return false;
    entry->setEndDate(UniDate(true, UniDate::LAYOUT_DIGITS));
    const bool added = logger_ != nullptr && logger_->add(entry);
    if (!added) say("calls log", "the call could not be added to " + logPath_);
    entry->release();
    return added;
}

bool ProbeCallsLog::add(LogLine* entry) {
    if (entry == nullptr) return false;
    const bool added = logger_ != nullptr && logger_->add(entry);
    if (!added) say("calls log", "the call could not be added to " + logPath_);
    return added;
}

DataStoreHost* ProbeCallsLog::host() {
    return host_.get();
}

std::string ProbeCallsLog::contactName(const std::string& address) {
    if (book_ == nullptr) return "";
    UniStr bare;
    int flags = 0;
    // URI parameters (";transport=tcp") are not part of the address.
    AddressBook::stripSipScheme(UniStr(address.substr(0, address.find(';')).c_str()), bare, flags);
    // The SIP address as written, else the user part as a telephone number.
    UniStr name;
    if (!book_->getDisplayName(flags | AddressBook::MATCH_STD_PHONE, bare, name)) return "";
    return name.c_str();
}

void ProbeCallsLog::printLast(int count) {
    if (logger_ == nullptr) return;
    const int total = logger_->getCount();
    say("calls log", std::to_string(total) + " entries in " + logPath_ + ", the last " +
                         std::to_string(std::min(count, total)) + ":");
    for (int i = std::max(0, total - count); i < total; ++i) {
        UniRecord* record = logger_->getAt(i);
        const auto* entry = dynamic_cast<const LogLine*>(record);
        if (entry != nullptr) {
            const UniTimeSpan span = entry->getDuration();
            const long long seconds =
                static_cast<long long>(span.getDays()) * UniTimeSpan::SECONDS_PER_DAY +
                span.getSecondsOfDay();
            char line[512];
            std::snprintf(line, sizeof(line), "%s  %4lld s  %-40s %s",
                          entry->getStartDate().format("%Y-%m-%d %H:%M:%S").c_str(), seconds,
                          entry->getRemoteParty().c_str(),
                          LogLine::callTypeName(entry->getCallType()));
            say("calls log", line);
        }
        if (record != nullptr) record->release();
    }
}

}  // namespace callprobe

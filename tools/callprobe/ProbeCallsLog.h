#pragma once

#include <memory>
#include <string>

class AddressBook;
class CallsLogger;
class DataStoreHost;
class LogLine;

namespace callprobe {

class ProbeStoreHost;

// The probe's call history and contacts, as the core keeps them: a calls
// logger in its local mode on "log.db" in the probe's data folder, and, with
// --contacts, an address book in its local mode on the "contacts.db" given.
// Used from the main thread only.
class ProbeCallsLog {
public:
    ProbeCallsLog();
    ~ProbeCallsLog();
    ProbeCallsLog(const ProbeCallsLog&) = delete;
    ProbeCallsLog& operator=(const ProbeCallsLog&) = delete;

    // The data folder: $XDG_DATA_HOME/callprobe, else ~/.local/share/callprobe.
    static std::string defaultFolder();

    // Makes the folder when missing, creates an empty "log.db" there when
    // there is none (the logger loads only a file that exists) and loads it;
    // with a contacts path, loads that address book. False, with the reason
    // in why, when either cannot be loaded.
    bool open(const std::string& folder, const std::string& contactsPath, std::string& why);
    const std::string& logPath() const { return logPath_; }

    // A new entry of a call that begins now: its start date is now.
    LogLine* begin(const std::string& remoteParty, int callType);
    // Ends the entry now and adds it to the log (the file is rewritten);
    // takes the caller's reference. False when the logger refused it.
    bool end(LogLine* entry);

    // Adds an entry another made (the calls layer's, begun and ended there);
    // the caller keeps its reference. False when the logger refused it.
    bool add(LogLine* entry);
    // The host such entries are made with.
    DataStoreHost* host();

    // An address book was loaded (--contacts).
    bool hasContacts() const { return book_ != nullptr; }
    // "name surname" of the contact found for the address (a SIP URI, with
    // or without its scheme), "" when there is no address book or no contact.
    std::string contactName(const std::string& address);

    // The last count entries, oldest first: start, duration, remote party,
    // call type.
    void printLast(int count);

private:
    std::unique_ptr<ProbeStoreHost> host_;
    CallsLogger* logger_ = nullptr;
    AddressBook* book_ = nullptr;
    std::string logPath_;
};

}  // namespace callprobe

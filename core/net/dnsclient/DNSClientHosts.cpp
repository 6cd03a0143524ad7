// The DNS client's hosts table, read from the hosts file: ordinary lines
// "address name alias..." give A records, lines behind the extended-entry
// marker give A, SRV and NAPTR records. Entries never expire; the table is
// replaced as a whole when the file is read again.

#include <cstring>

#include "base/file/ReaderFile.h"
#include "base/file/UniFile.h"
#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "base/text/UniStrList.h"
#include "net/dns/DNSRDataTypes.h"
#include "net/dnsclient/DNSClient.h"
#include "net/dnsclient/detail/DNSNames.h"

namespace {

constexpr const char* kBlanks = " \t\r\n";
constexpr int kMarkerLength = 24;

// Four "."-separated decimal numbers below 256, each of one to three digits.
bool parseIPv4(const UniStr& text, uint32_t* address) {
    UniStrList parts(text, ".", false);
    if (parts.size() != 4) return false;
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
        const UniStr& part = parts.get(i);
        if (part.isEmpty() || part.length() > 3 || !part.isNumeric()) return false;
        int octet = 0;
        for (int k = 0; k < part.length(); ++k) octet = octet * 10 + (part[k] - '0');
        if (octet > 255) return false;
        value = (value << 8) | static_cast<uint32_t>(octet);
    }
    *address = value;
    return true;
}

// One pass over the lines of a hosts file, collecting records up to a limit.
class HostsFileParser {
public:
    HostsFileParser(DNSClient& client, UniLogger* logger, int maxEntries, uint32_t now,
                    DNSClient::Records& entries)
        : client_(client), logger_(logger), maxEntries_(maxEntries), now_(now), entries_(entries) {}

    bool isFull() const { return entries_.size() >= maxEntries_; }

    void parseLine(const UniStr& rawLine) {
        const UniStr line = rawLine.trim(kBlanks);
        if (line.isEmpty()) return;
        if (line[0] == '#') {
            if (line.length() >= kMarkerLength &&
                dns_names::equalBytes(line.c_str(), DNSClient::HOSTS_ENTRY_MARKER, kMarkerLength)) {
                parseExtended(line);
            }
            return;
        }
        const int comment = line.indexOf('#');
        const UniStr content = comment >= 0 ? line.substring(0, comment).trim(kBlanks) : line;
        if (!content.isEmpty()) parseAddressLine(content);
    }

private:
    void parseExtended(const UniStr& line) {
        DNSResourceRecord* record =
            DNSResourceRecord::fromHostsEntry(line.substring(kMarkerLength), now_);
        // The entry's name obeys the rule of an ordinary line's names.
        if (record != nullptr && !dns_names::isHostsName(record->getName())) {
            record->release();
            record = nullptr;
        }
        if (record == nullptr) {
            logger_->error("Hosts: invalid extended configuration string [%s].", line.c_str());
            return;
        }
        add(record, "adding extended");
    }

    void parseAddressLine(const UniStr& line) {
        const UniStrList tokens(line, kBlanks, true);
        if (tokens.size() < 2) {
            logger_->error("Hosts: invalid configuration string [%s].", line.c_str());
            return;
        }
        const UniStr& ip = tokens.get(0);
        uint32_t address = 0;
        if (!parseIPv4(ip, &address) || address == 0) {
            logger_->warn("Hosts: invalid IPv4 [%s] in configuration string [%s].", ip.c_str(),
                          line.c_str());
            return;
        }
        for (int i = 1; i < tokens.size() && !isFull(); ++i) {
            const UniStr& name = tokens.get(i);
            const char* role = i == 1 ? "name" : " alias";
            uint32_t unused;
            if (name.isEmpty()) {
                logger_->error("Hosts: empty host%s in configuration string [%s].", role,
                               line.c_str());
                return;
            }
            if (parseIPv4(name, &unused)) {
                logger_->warn(
                    "Hosts: skipping IP [%s] to IP [%s] mapping in configuration "
                    "string [%s].",
                    ip.c_str(), name.c_str(), line.c_str());
                continue;
            }
            if (!dns_names::isHostsName(name)) {
                logger_->error("Hosts: invalid host%s [%s] in configuration string [%s].", role,
                               name.c_str(), line.c_str());
                continue;
            }
            auto* data = new DNSRDataA();
            data->setAddress(address);
            add(new DNSResourceRecord(name, DNSClient::CLASS_IN, 0, now_, data),
                i == 1 ? "adding name    " : "adding alias   ");
        }
    }

    void add(DNSResourceRecord* record, const char* text) {
        client_.logRecord(UniLogger::LEVEL_DEBUG, now_, text, record, true);
        if (!entries_.add(record)) record->release();
    }

    DNSClient& client_;
    UniLogger* logger_;
    const int maxEntries_;
    const uint32_t now_;
    DNSClient::Records& entries_;
};

// Whether a piece that readLine gave is only the start of a longer line.
bool isPartialLine(const UniStrBuf& piece) {
    return piece.length() >= ReaderFile::LINE_BUFFER_SIZE - 1 && !piece.endsWith('\n');
}

}  // namespace

bool DNSClient::Hosts() {
    if (!hostsFile_->exists()) return false;
    Records entries;
    ReaderFile* reader = hostsFile_->openReader();
    bool halted = false;
    if (reader != nullptr) {
        logger_->info("Hosts: reading entries...");
        logger_->debug("Hosts: file full path is \"%s\".", hostsFile_->getFullPath().c_str());
        HostsFileParser parser(*this, logger_, maxHostsEntries_, now(), entries);
        const long long maxLines = maxHostsEntries_ > 0 ? 2LL * maxHostsEntries_ : 0;
        long long lines = 0;
        bool skippingLongLine = false;
        UniStrBuf piece;
        while (true) {
            if (lines >= maxLines || parser.isFull()) {
                halted = true;
                break;
            }
            if (!reader->readLine(piece, false)) break;
            ++lines;
            // A line longer than the reader's buffer comes in pieces; no piece
            // of it may pass for a line of its own.
            const bool partial = isPartialLine(piece);
            if (skippingLongLine || partial) {
                if (!skippingLongLine) logger_->error("Hosts: skipping a line that is too long.");
                skippingLongLine = partial;
                continue;
            }
            parser.parseLine(UniStr(piece));
        }
        reader->release();
    }
    if (halted) logger_->info("Hosts: parsing halted at %d entries.", maxHostsEntries_);

    hosts_.lock();
    for (DNSResourceRecord* old : hosts_) {
        if (old != nullptr) old->release();
    }
    hosts_.clear();
    for (DNSResourceRecord* entry : entries) {
        if (!hosts_.add(entry)) entry->release();
    }
    const int count = hosts_.size();
    hosts_.unlock();
    entries.clear();

    logger_->info("Hosts: update completed (%d entr%s, max=%d).", count, count == 1 ? "y" : "ies",
                  maxHostsEntries_);
    if (count == 0) logger_->error("Unable to find a suitable host from the configuration string");
    return count > 0;
}

bool DNSClient::lookupHosts(const char* name, int type, int cls, Records& out) {
    const char* wanted = name != nullptr ? name : "";
    const int nameLength = static_cast<int>(strlen(wanted));
    const uint32_t tick = now();
    bool found = false;
    hosts_.lock();
    for (DNSResourceRecord* entry : hosts_) {
        if (entry == nullptr || entry->getType() != type || entry->getClass() != cls ||
            !dns_names::sameName(entry->getName(), wanted, nameLength)) {
            continue;
        }
        logRecord(UniLogger::LEVEL_DEBUG, tick, "found record   ", entry, true);
        entry->addRef();
        if (out.add(entry)) {
            found = true;
        } else {
            entry->release();
        }
    }
    hosts_.unlock();
    return found;
}

void DNSClient::logHosts() {
    if (!logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) return;
    const uint32_t tick = now();
    hosts_.lock();
    logger_->debug("Logging hosts content (numElements=%d).", hosts_.size());
    for (int i = 0; i < hosts_.size(); ++i) {
        const DNSResourceRecord* entry = hosts_.begin()[i];
        if (entry == nullptr) {
            logger_->debug("Found NULL in parsed hosts vector at index %d.", i);
        } else {
            logRecord(UniLogger::LEVEL_DEBUG, tick, "**** debug ****", entry, true);
        }
    }
    hosts_.unlock();
}

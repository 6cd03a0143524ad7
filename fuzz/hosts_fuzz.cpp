// Fuzz target of the hosts file: the input is the file. One DNS client, made
// once, reads it from a scratch folder as it reads /etc/hosts, and every
// token of the input is looked up as a name for A, SRV and NAPTR records.
// What must hold: nothing reads outside a line; the table holds at most the
// client's limit of entries and no more than the file has tokens; a load
// reports success exactly when it kept an entry; every record looked up has
// the asked name (ignoring case), type and class, a printable text, and a
// name the hosts syntax allows (the one rule of ordinary lines and extended
// entries: at most 253 characters, RFC 1035 2.3.4).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "base/text/UniStr.h"
#include "net/dns/DNSResourceRecord.h"
#include "net/dnsclient/DNSClient.h"
#include "net/dnsclient/detail/DNSNames.h"
#include "net/socket/DSocketAddr.h"

namespace {

constexpr size_t kMaxInput = 16 * 1024;
constexpr int kHostsLimit = 64;
constexpr int kCacheLimit = 16;
constexpr size_t kMaxLookups = 32;
constexpr int kTypeSrv = 33;
constexpr int kTypeNaptr = 35;

struct Client {
    fuzz_support::ScratchFolder folder;
    std::string path = folder.path() + "hosts";
    DNSClient* client = nullptr;

    Client() {
        write("");
        DSocketAddr server;
        server.setLoopback(false, 9);  // discard: no query is meant to leave
        DSocketAddr local;
        local.setLoopback(false, 0);
        DNSClientSettings settings;
        settings.hostsFilePath = UniStr(path.c_str());
        client = new DNSClient(server, local, kCacheLimit, kHostsLimit, settings);
    }
    void write(const std::string& text) const {
        FILE* file = std::fopen(path.c_str(), "wb");
        FUZZ_CHECK(file != nullptr);
        if (!text.empty())
            FUZZ_CHECK(std::fwrite(text.data(), 1, text.size(), file) == text.size());
        std::fclose(file);
    }
};

// Blank-separated tokens of the input, as many as are worth looking up.
std::vector<std::string> tokens(std::string_view text, size_t* count) {
    std::vector<std::string> out;
    *count = 0;
    size_t at = 0;
    while (at < text.size()) {
        at = text.find_first_not_of(" \t\r\n", at);
        if (at == std::string_view::npos) break;
        size_t end = text.find_first_of(" \t\r\n", at);
        if (end == std::string_view::npos) end = text.size();
        ++*count;
        if (out.size() < kMaxLookups) out.emplace_back(text.substr(at, end - at));
        at = end;
    }
    return out;
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) {
            return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
        };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    static Client* const hosts = new Client();
    const std::string text = fuzz_support::asText(data, size);
    hosts->write(text);
    const bool loaded = hosts->client->Hosts();
    const int count = hosts->client->getHostsCount();
    size_t tokenCount = 0;
    const std::vector<std::string> names = tokens(text, &tokenCount);
    FUZZ_CHECK(count >= 0 && count <= kHostsLimit);
    FUZZ_CHECK(static_cast<size_t>(count) <= tokenCount);
    FUZZ_CHECK(loaded == (count > 0));
    for (const std::string& name : names) {
        if (name.find('\0') != std::string::npos) continue;  // a C string ends there
        for (int type : {DNSClient::TYPE_A, kTypeSrv, kTypeNaptr}) {
            DNSClient::Records found;
            hosts->client->lookupHosts(name.c_str(), type, DNSClient::CLASS_IN, found);
            for (const DNSResourceRecord* record : found) {
                FUZZ_CHECK(record != nullptr);
                FUZZ_CHECK(record->getType() == type && record->getClass() == DNSClient::CLASS_IN);
                const std::string_view owner = record->getName().view();
                FUZZ_CHECK(sameNameIgnoringCase(owner, name));
                FUZZ_CHECK(!owner.empty() && owner.size() <= 253);
                FUZZ_CHECK(dns_names::isHostsName(record->getName()));
                (void)record->toString(true);
            }
            DNSClient::releaseRecords(found);
        }
    }
    return 0;
}

// The address book and the calls log against plain standard counterparts.
//
// Address book of 100,000 contacts (name, surname, SIP address, telephone;
// the lookups' book also with an extension):
//  - Load: AddressBook::sync in the local mode reads "contacts.db" (escapes
//    turned back, blanks trimmed, a contact per line with its lookup keys),
//    against the same file read with std::getline into a vector of plain
//    structs of the same texts split at the TABs and trimmed. Goal: at most
//    twice the plain read. Every load of either side starts from a heap whose
//    free memory went back to the system (malloc_trim, untimed), as a load in
//    a process of its own does: run after the book, the plain read took the
//    pages the book's far larger load left mapped and saved the page faults
//    that it pays alone, some 30 % of its time, and whether the book's own
//    next load found its pages still mapped hung on the allocator's trimming.
//    The summary prints the book's CPU time a load over the plain read's.
//  - Lookups: 10,000 findContactByUri (MATCH_SIP_ID, addresses spread over
//    the table) and 10,000 findContactByJid (a user's JID: its extension),
//    against std::find_if over the plain structs with the same comparison (a
//    case-insensitive SIP address, an exact extension). Both walk the table in
//    its order and stop at the first match, as the lookups are specified to.
//    Goal: at most twice each.
//  - A presence batch of 5,000 reports (reported, no goal): every report is a
//    lookup by extension, a presence change and a JSON form of the changed
//    contact.
// Service reply: 10,000 positional v1.14 contact forms through
// AddressBook::parseServerContact (parse, 31 elements by type, the
// configuration-derived members and the presence), against rapidjson parsing
// the same arrays and reading the same elements by type into plain structs.
// Goal: at most twice.
// Calls log: 1,000 CallsLogger additions in the local mode from an empty
// "log.db", each rewriting the whole file through a temporary file that is
// synced and renamed, against fprintf of the same lines into a temporary file,
// synced and renamed in the same way. Goal: at most 1.5 times.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <rapidjson/document.h>

#include "BenchMain.h"
#include "SyncedRewrite.h"
#include "base/logging/UniLogger.h"
#include "base/object/UniRef.h"
#include "base/time/UniDate.h"
#include "datastore/callslog/CallsLogger.h"
#include "datastore/callslog/LogLine.h"
#include "datastore/contact/AddressBook.h"
#include "datastore/contact/ClientApiVersion.h"
#include "datastore/contact/Contact.h"
#include "datastore/host/DataStoreHost.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

constexpr int kContacts = 100000;
constexpr int kLookups = 10000;
constexpr int kPresenceReports = 5000;
constexpr int kPositionalForms = 10000;
constexpr int kCallsLogAdditions = 1000;

double threadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// CPU seconds a load, for the summary (0 until measured).
double bookLoadSeconds = 0;
double plainLoadSeconds = 0;
// What each place of the v1.14 positional form holds: 's' string, 'b'
// boolean, 'i' integer.
constexpr char kFormTypes[] = "sssssssbbbssbssssiisssssbssssbs";
constexpr int kFormElements = sizeof(kFormTypes) - 1;

class BenchHost : public DataStoreHost {
public:
    BenchHost() {
        values.SIP_alias = "me@bench.example";
        for (int v = 0; v <= 14; ++v) {
            UniStr name("v1.");
            name += v;
            values.clientApiVersions.addString(name);
        }
    }
    CfgParams getCfgParams() override { return values; }
    UserSettingsParams getUserSettings() override { return settings; }
    UniStr getSipAlias() override { return values.SIP_alias; }
    bool isPellamorMode() override { return false; }
    DeploymentSettings getDeploymentSettings() override { return deployment; }
    UniRef<AddressBook> getAddressBook() override { return UniRef<AddressBook>(); }
    bool prepareClientApiRequest(const char*, HttpAction&, UniStr& error) override {
        error = "no client API in the benchmark";
        return false;
    }
    bool sendClientApiRequest(HttpAction&, UniStr&, const HttpResponse*& reply,
                              UniStr& error) override {
        reply = nullptr;
        error = "no client API in the benchmark";
        return false;
    }

    CfgParams values;
    UserSettingsParams settings;
    DeploymentSettings deployment;
};

BenchHost& host() {
    static BenchHost* instance = new BenchHost();
    return *instance;
}

// A folder under /tmp for the benchmark's files, removed at exit.
const std::string& folder() {
    static const std::string path = [] {
        char pattern[] = "/tmp/uni-datastore-bench-XXXXXX";
        const char* made = mkdtemp(pattern);
        if (made == nullptr) std::abort();
        std::string p(made);
        std::atexit([] { std::filesystem::remove_all(folder()); });
        return p;
    }();
    return path;
}

std::string sipOf(int i) {
    return "User" + std::to_string(i) + "@bench.example";
}
std::string extensionOf(int i) {
    return std::to_string(100000 + i);
}

// --- the address book's file and its plain counterpart -----------------------

const std::string& contactsFile() {
    static const std::string path = [] {
        const std::string p = folder() + "/contacts.db";
        std::ofstream out(p, std::ios::binary);
        for (int i = 0; i < kContacts; ++i) {
            const std::string n = std::to_string(i);
            const std::string columns[20] = {"Name" + n, "Surname" + n,
                                             "Company",  "",
                                             "",         "+4930" + n,
                                             "",         "",
                                             "",         "",
                                             "-1",       "-1",
                                             "-1",       "c" + n,
                                             "-1",       "-1",
                                             "-1",       sipOf(i),
                                             "",         "Group"};
            for (const std::string& column : columns) out << column << " \t";
            out << " \n";
        }
        return p;
    }();
    return path;
}

struct PlainContact {
    std::string name, surname, company, stdPhone, key, sip, group, extension;
};

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::vector<PlainContact> readPlain(const std::string& path) {
    std::vector<PlainContact> contacts;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    std::vector<std::string_view> columns;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        columns.clear();
        std::string_view rest(line);
        size_t tab;
        while ((tab = rest.find('\t')) != std::string_view::npos) {
            columns.push_back(trimmed(rest.substr(0, tab)));
            rest.remove_prefix(tab + 1);
        }
        columns.push_back(trimmed(rest));
        if (columns.size() < 20) continue;
        PlainContact c;
        c.name = columns[0];
        c.surname = columns[1];
        c.company = columns[2];
        c.stdPhone = columns[5];
        c.key = columns[13];
        c.sip = columns[17];
        c.group = columns[19];
        contacts.push_back(std::move(c));
    }
    return contacts;
}

UniRef<AddressBook> loadBook() {
    UniRef<AddressBook> book =
        UniRef<AddressBook>::adopt(new AddressBook(host(), UniStr(contactsFile().c_str())));
    book->sync(AddressBook::AddressBookMode_Local, nullptr, nullptr);
    return book;
}

// The book the lookups walk: the file's contacts with an extension each, as
// the service's contacts carry one (a block-wise load), and Ready.
AddressBook& lookupBook() {
    static AddressBook* book = [] {
        auto* b = new AddressBook(host(), UniStr((folder() + "/unused.db").c_str()));
        JSON_array block;
        for (int i = 0; i < kContacts; ++i) {
            const std::string n = std::to_string(i);
            JSON_object contact;
            contact.set(UniStr("id"), JSON_primitive(UniStr(("c" + n).c_str())));
            contact.set(UniStr("name"), JSON_primitive(UniStr(("Name" + n).c_str())));
            contact.set(UniStr("surname"), JSON_primitive(UniStr(("Surname" + n).c_str())));
            contact.set(UniStr("std_phone"), JSON_primitive(UniStr(("+4930" + n).c_str())));
            contact.set(UniStr("sip_id"), JSON_primitive(UniStr(sipOf(i).c_str())));
            contact.set(UniStr("extension"), JSON_primitive(UniStr(extensionOf(i).c_str())));
            block.add(contact);
        }
        b->addContactsBlock(block);
        b->setSyncState(AddressBook::AddressBookState_Ready, nullptr);
        if (b->getCount() != kContacts) std::abort();
        return b;
    }();
    return *book;
}

const std::vector<PlainContact>& plainBook() {
    static const std::vector<PlainContact> contacts = [] {
        std::vector<PlainContact> list = readPlain(contactsFile());
        for (size_t i = 0; i < list.size(); ++i)
            list[i].extension = extensionOf(static_cast<int>(i));
        return list;
    }();
    return contacts;
}

// The i-th lookup's contact: spread over the whole table.
int lookedUp(int i) {
    return static_cast<int>((static_cast<long long>(i) * 7919) % kContacts);
}

const std::vector<UniStr>& lookupAddresses() {
    static const std::vector<UniStr> list = [] {
        std::vector<UniStr> l;
        for (int i = 0; i < kLookups; ++i) {
            // Another case than stored: the comparison ignores case.
            std::string a = sipOf(lookedUp(i));
            a[0] = 'u';
            l.emplace_back(a.c_str());
        }
        return l;
    }();
    return list;
}

const std::vector<UniStr>& lookupJids() {
    static const std::vector<UniStr> list = [] {
        std::vector<UniStr> l;
        for (int i = 0; i < kLookups; ++i)
            l.emplace_back((extensionOf(lookedUp(i)) + "@chat.bench.example").c_str());
        return l;
    }();
    return list;
}

void BM_AddressBookLoad(benchmark::State& state) {
    contactsFile();
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        state.ResumeTiming();
        const double start = threadCpuSeconds();
        {
            UniRef<AddressBook> book = loadBook();
            if (book->getCount() != kContacts) state.SkipWithError("the load lost contacts");
            benchmark::DoNotOptimize(book.get());
        }
        cpu += threadCpuSeconds() - start;
    }
    bookLoadSeconds = cpu / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * kContacts);
}

void BM_PlainLoad(benchmark::State& state) {
    contactsFile();
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        malloc_trim(0);
        state.ResumeTiming();
        const double start = threadCpuSeconds();
        {
            std::vector<PlainContact> contacts = readPlain(contactsFile());
            if (contacts.size() != kContacts) state.SkipWithError("the plain read lost contacts");
            benchmark::DoNotOptimize(contacts.data());
        }
        cpu += threadCpuSeconds() - start;
    }
    plainLoadSeconds = cpu / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * kContacts);
}

void BM_FindContactByUri(benchmark::State& state) {
    AddressBook& book = lookupBook();
    const std::vector<UniStr>& addresses = lookupAddresses();
    for (auto _ : state) {
        for (const UniStr& address : addresses) {
            Contact* contact = book.findContactByUri(AddressBook::MATCH_SIP_ID, address);
            if (contact == nullptr) {
                state.SkipWithError("a contact was not found");
                return;
            }
            contact->release();
        }
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_PlainFindByUri(benchmark::State& state) {
    const std::vector<PlainContact>& contacts = plainBook();
    const std::vector<UniStr>& addresses = lookupAddresses();
    for (auto _ : state) {
        for (const UniStr& address : addresses) {
            const std::string_view wanted = address.view();
            auto it = std::find_if(contacts.begin(), contacts.end(), [&](const PlainContact& c) {
                return c.sip.size() == wanted.size() &&
                       strncasecmp(c.sip.data(), wanted.data(), wanted.size()) == 0;
            });
            if (it == contacts.end()) {
                state.SkipWithError("a contact was not found");
                return;
            }
            benchmark::DoNotOptimize(&*it);
        }
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_FindContactByJid(benchmark::State& state) {
    AddressBook& book = lookupBook();
    const std::vector<UniStr>& jids = lookupJids();
    for (auto _ : state) {
        for (const UniStr& jid : jids) {
            Contact* contact = book.findContactByJid(jid);
            if (contact == nullptr) {
                state.SkipWithError("a contact was not found");
                return;
            }
            contact->release();
        }
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_PlainFindByJid(benchmark::State& state) {
    const std::vector<PlainContact>& contacts = plainBook();
    const std::vector<UniStr>& jids = lookupJids();
    for (auto _ : state) {
        for (const UniStr& jid : jids) {
            const std::string_view text = jid.view();
            const std::string_view user = text.substr(0, text.rfind('@'));
            auto it = std::find_if(contacts.begin(), contacts.end(),
                                   [&](const PlainContact& c) { return c.extension == user; });
            if (it == contacts.end()) {
                state.SkipWithError("a contact was not found");
                return;
            }
            benchmark::DoNotOptimize(&*it);
        }
    }
    state.SetItemsProcessed(state.iterations() * kLookups);
}

void BM_PresenceBatch(benchmark::State& state) {
    AddressBook& book = lookupBook();
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ChatPresenceReport> batch(kPresenceReports);
        for (int i = 0; i < kPresenceReports; ++i) {
            batch[i].jid = UniStr((extensionOf(lookedUp(i * 2)) + "@chat.bench.example").c_str());
            // Alternating rounds change every contact's presence.
            batch[i].status =
                round % 2 == 0 ? Contact::STATUS_AVAILABLE : Contact::STATUS_NOT_AVAILABLE;
            batch[i].chatAvailable = true;
        }
        ++round;
        state.ResumeTiming();
        book.updateChatPresence(std::move(batch));
    }
    state.SetItemsProcessed(state.iterations() * kPresenceReports);
}

// --- the service's positional form -------------------------------------------

struct PositionalReply {
    std::vector<UniStr> keys;
    std::vector<UniStr> values;
    std::vector<std::string> texts;
};

const PositionalReply& positionalReply() {
    static const PositionalReply reply = [] {
        PositionalReply r;
        for (int i = 0; i < kPositionalForms; ++i) {
            std::string form = "[\"v1.14\"";
            for (int e = 1; e < kFormElements; ++e) {
                form += ",";
                switch (kFormTypes[e]) {
                    case 'b':
                        form += (i + e) % 3 == 0 ? "true" : "false";
                        break;
                    case 'i':
                        form += std::to_string((i + e) % 50);
                        break;
                    default:
                        form += e == 2
                                    ? "\"sip:" + sipOf(i) + "\""
                                    : "\"text" + std::to_string(e) + "-" + std::to_string(i) + "\"";
                        break;
                }
            }
            form += "]";
            r.keys.emplace_back(std::to_string(i + 1).c_str());
            r.values.emplace_back(form.c_str());
            r.texts.push_back(std::move(form));
        }
        return r;
    }();
    return reply;
}

void BM_ParseServerContacts(benchmark::State& state) {
    const PositionalReply& reply = positionalReply();
    UniRef<AddressBook> book = UniRef<AddressBook>::adopt(
        new AddressBook(host(), UniStr((folder() + "/unused.db").c_str())));
    const CfgParams values = host().getCfgParams();
    const UserSettingsParams settings = host().getUserSettings();
    UniLogger* logger = UniLogger::getLogger("bench.quiet");
    for (auto _ : state) {
        // As the reply loops do: the service's version once per reply.
        const int serviceVersion = ClientApiVersion::getMaxApiVersion(values.clientApiVersions);
        for (int i = 0; i < kPositionalForms; ++i) {
            Contact* contact = new Contact();
            if (!book->parseServerContact(contact, reply.keys[i], reply.values[i], serviceVersion,
                                          values, settings, logger)) {
                state.SkipWithError("a form did not parse");
                contact->release();
                return;
            }
            contact->release();
        }
    }
    state.SetItemsProcessed(state.iterations() * kPositionalForms);
}

struct PlainServerContact {
    std::string texts[kFormElements];
    bool flags[kFormElements] = {};
    int numbers[kFormElements] = {};
};

void BM_RapidjsonServerContacts(benchmark::State& state) {
    const PositionalReply& reply = positionalReply();
    for (auto _ : state) {
        for (const std::string& text : reply.texts) {
            rapidjson::Document document;
            document.Parse(text.c_str(), text.size());
            if (document.HasParseError() || !document.IsArray() ||
                document.Size() < static_cast<rapidjson::SizeType>(kFormElements)) {
                state.SkipWithError("a form did not parse");
                return;
            }
            auto contact = std::make_unique<PlainServerContact>();
            for (int e = 0; e < kFormElements; ++e) {
                const rapidjson::Value& element = document[static_cast<rapidjson::SizeType>(e)];
                bool typed = false;
                switch (kFormTypes[e]) {
                    case 'b':
                        typed = element.IsBool();
                        if (typed) contact->flags[e] = element.GetBool();
                        break;
                    case 'i':
                        typed = element.IsInt();
                        if (typed) contact->numbers[e] = element.GetInt();
                        break;
                    default:
                        typed = element.IsString();
                        if (typed)
                            contact->texts[e].assign(element.GetString(),
                                                     element.GetStringLength());
                        break;
                }
                if (!typed) {
                    state.SkipWithError("an element has another type");
                    return;
                }
            }
            benchmark::DoNotOptimize(contact.get());
        }
    }
    state.SetItemsProcessed(state.iterations() * kPositionalForms);
}

// --- the calls log ---------------------------------------------------------------

struct PlainCall {
    int start[6];
    int end[6];
    std::string remote;
    int type;
    std::string callId;
};

PlainCall plainCall(int i) {
    const int minute = i % 60;
    const int hour = (i / 60) % 24;
    const int day = 1 + (i / 1440) % 28;
    return PlainCall{{2026, 12, day, hour, minute, 5},
                     {2026, 12, day, hour, minute, 45},
                     "sip:" + sipOf(i),
                     i % 3,
                     "call-" + std::to_string(i)};
}

void BM_CallsLogAdditions(benchmark::State& state) {
    const std::string path = folder() + "/log.db";
    for (auto _ : state) {
        state.PauseTiming();
        // The logger loads an existing file only: start from an empty one.
        std::ofstream(path, std::ios::binary | std::ios::trunc).close();
        UniRef<CallsLogger> log =
            UniRef<CallsLogger>::adopt(new CallsLogger(host(), UniStr(path.c_str())));
        if (!log->start(CallsLogger::MODE_LOCAL, nullptr, nullptr)) {
            state.SkipWithError("the calls log did not start");
            return;
        }
        std::vector<UniRef<LogLine>> entries;
        for (int i = 0; i < kCallsLogAdditions; ++i) {
            const PlainCall c = plainCall(i);
            UniRef<LogLine> entry = UniRef<LogLine>::adopt(new LogLine(&host()));
            entry->setStartDate(UniDate(c.start[0], c.start[1], c.start[2], c.start[3], c.start[4],
                                        c.start[5], 0, -1, 0, UniDate::LAYOUT_DIGITS));
            entry->setEndDate(UniDate(c.end[0], c.end[1], c.end[2], c.end[3], c.end[4], c.end[5], 0,
                                      -1, 0, UniDate::LAYOUT_DIGITS));
            entry->setRemotePartyText(UniStr(c.remote.c_str()));
            entry->setCallType(c.type);
            entry->setAppCallId(UniStr(c.callId.c_str()));
            entries.push_back(std::move(entry));
        }
        state.ResumeTiming();
        for (UniRef<LogLine>& entry : entries) {
            if (!log->add(entry.get())) {
                state.SkipWithError("an addition failed");
                return;
            }
        }
        state.PauseTiming();
        if (log->getCount() != kCallsLogAdditions) state.SkipWithError("entries were lost");
        log = UniRef<CallsLogger>();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kCallsLogAdditions);
}

bool writePlainCalls(const std::string& path, const std::vector<PlainCall>& calls, size_t count,
                     int folderFd) {
    return rewriteSynced(path, folderFd, [&](FILE* file) {
        for (size_t i = 0; i < count; ++i) {
            const PlainCall& c = calls[i];
            std::fprintf(file,
                         "%d-%02d-%02d %02d:%02d:%02d\t%d-%02d-%02d %02d:%02d:%02d\t%s\t%d\t%s\r\n",
                         c.start[0], c.start[1], c.start[2], c.start[3], c.start[4], c.start[5],
                         c.end[0], c.end[1], c.end[2], c.end[3], c.end[4], c.end[5],
                         c.remote.c_str(), c.type, c.callId.c_str());
        }
    });
}

void BM_FprintfRenameCalls(benchmark::State& state) {
    const std::string path = folder() + "/plain-log.db";
    std::vector<PlainCall> calls;
    for (int i = 0; i < kCallsLogAdditions; ++i) calls.push_back(plainCall(i));
    const int folderFd = open(folder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (auto _ : state) {
        state.PauseTiming();
        std::remove(path.c_str());
        state.ResumeTiming();
        for (size_t n = 1; n <= calls.size(); ++n) {
            if (!writePlainCalls(path, calls, n, folderFd)) {
                state.SkipWithError("a write failed");
                break;
            }
        }
    }
    close(folderFd);
    state.SetItemsProcessed(state.iterations() * kCallsLogAdditions);
}

}  // namespace

BENCHMARK(BM_PlainLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddressBookLoad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindContactByUri)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFindByUri)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FindContactByJid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainFindByJid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresenceBatch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseServerContacts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RapidjsonServerContacts)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CallsLogAdditions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FprintfRenameCalls)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    return runBenchmarksWithSummary(argc, argv, {}, [] {
        if (bookLoadSeconds > 0 && plainLoadSeconds > 0) {
            std::printf(
                "address book load of %d contacts over the plain read: %.2f (%.1f ms against "
                "%.1f ms of CPU; goal <= 2)\n",
                kContacts, bookLoadSeconds / plainLoadSeconds, bookLoadSeconds * 1e3,
                plainLoadSeconds * 1e3);
        }
    });
}

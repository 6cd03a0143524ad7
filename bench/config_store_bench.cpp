// The configuration store's hot path and its file.
//
// Copy and compare: what nearly every subsystem does to read its settings,
// TaveshCfg::getCfgParams (a copy of the values in force taken under the
// store mutex), followed by CfgParams::getChangeMask of the copy against the
// values in force, the comparison that walks the field table. Its standard
// counterpart is a plain aggregate holding the same members by type (as many
// bools, ints, 64-bit integers, texts, colours and JSON members, the texts
// with the same contents), copied under the same kind of mutex and compared
// with a defaulted operator==. The change mask does not look at JSON members,
// so the aggregate's comparison skips them too. Both compare two equal
// records, the common case, in which every field is looked at. Goal: at most
// twice the aggregate's time.
//
// Load and save: TaveshCfg::load and TaveshCfg::save of a full file (every key
// the store writes, secrets protected, beside a foreign section), in a folder
// under /tmp. A save writes a temporary file, syncs it and renames it over the
// file, so its figure is mostly the file system's sync.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "base/thread/UniMutex.h"
#include "services/config/LocalAddressChooser.h"
#include "services/config/TaveshCfg.h"
#include "settings/CfgFieldTable.h"
#include "testsupport/QuietConfigHost.h"

// The change mask leaves JSON members out; so does the aggregate's operator==.
bool operator==(const JSON_array&, const JSON_array&) {
    return true;
}
bool operator==(const JSON_object&, const JSON_object&) {
    return true;
}

namespace {

constexpr int kBools = 79;
constexpr int kInts = 32;
constexpr int kInt64s = 1;
constexpr int kTexts = 65;
constexpr int kColours = 4;
constexpr int kArrays = 1;
constexpr int kObjects = 2;

struct PlainRecord {
    bool bools[kBools] = {};
    int ints[kInts] = {};
    int64_t int64s[kInt64s] = {};
    UniStr texts[kTexts];
    UniColor colours[kColours];
    JSON_array arrays[kArrays];
    JSON_object objects[kObjects];

    bool operator==(const PlainRecord&) const = default;
};

// The aggregate with the default record's values, and a check that its
// member counts are those of the field table.
PlainRecord plainLikeDefaults() {
    PlainRecord plain;
    const CfgParams defaults;
    int counts[7] = {};
    for (const CfgField& field : cfgFieldTable()) {
        const CfgMember& m = field.member;
        const int kind = static_cast<int>(m.type());
        const int index = counts[kind]++;
        switch (m.type()) {
            case CfgType::Bool:
                if (index < kBools) plain.bools[index] = m.boolOf(defaults);
                break;
            case CfgType::Int:
                if (index < kInts) plain.ints[index] = m.intOf(defaults);
                break;
            case CfgType::Int64:
                if (index < kInt64s) plain.int64s[index] = m.int64Of(defaults);
                break;
            case CfgType::Text:
                if (index < kTexts) plain.texts[index] = m.textOf(defaults);
                break;
            case CfgType::Colour:
                if (index < kColours) plain.colours[index] = m.colourOf(defaults);
                break;
            default:
                break;
        }
    }
    const int expected[7] = {kBools, kInts, kInt64s, kTexts, kColours, kArrays, kObjects};
    for (int kind = 0; kind < 7; ++kind) {
        if (counts[kind] != expected[kind]) {
            std::fprintf(stderr, "the aggregate's member counts differ from the record's\n");
            std::abort();
        }
    }
    return plain;
}

// A full configuration file in a folder of its own, and a store on it.
struct StoreOnFile {
    StoreOnFile() {
        char pattern[] = "/tmp/uni-cfgbench-XXXXXX";
        folder = mkdtemp(pattern);
        path = folder + "/Tavesh.ini";
        std::ofstream(path) << "[Other]\r\nkeep = 1\r\n\r\n[QUENBIT]\r\ncurSIP_alias = a@b\r\n";
        host = std::make_unique<QuietConfigHost>(path, false, 2);
        store = std::make_unique<TaveshCfg>(*host);
        CfgParams values = store->getCfgParams();
        values.SIP_authPassword = "sip-password";
        values.http_user = "proxy-user";
        values.http_pwd = "proxy-password";
        values.transit_pwd = "tunnel-password";
        values.micDevice = "USB Microphone";
        values.cameraDevice = "Front Camera";
        store->setCfgParams(values, true, true, false);
        store->setLoginUser(UniStr("alice"));
    }
    ~StoreOnFile() {
        store.reset();
        std::remove(path.c_str());
        std::remove((folder + "/secret.key").c_str());
        rmdir(folder.c_str());
    }
    std::string folder;
    std::string path;
    std::unique_ptr<QuietConfigHost> host;
    std::unique_ptr<TaveshCfg> store;
};

void BM_StoreCopyAndChangeMask(benchmark::State& state) {
    StoreOnFile file;
    const CfgParams current = file.store->getCfgParams();
    for (auto _ : state) {
        const CfgParams copy = file.store->getCfgParams();
        int mask = current.getChangeMask(copy);
        benchmark::DoNotOptimize(mask);
    }
}
BENCHMARK(BM_StoreCopyAndChangeMask);

void BM_PlainAggregateCopyAndCompare(benchmark::State& state) {
    UniMutex mutex;
    const PlainRecord stored = plainLikeDefaults();
    const PlainRecord current = stored;
    // A copy made under the lock and handed out, as getCfgParams does.
    const auto copyOut = [&]() -> PlainRecord {
        std::lock_guard<UniMutex> lock(mutex);
        return stored;
    };
    for (auto _ : state) {
        const PlainRecord copy = copyOut();
        bool same = current == copy;
        benchmark::DoNotOptimize(same);
    }
}
BENCHMARK(BM_PlainAggregateCopyAndCompare);

void BM_LoadFullFile(benchmark::State& state) {
    StoreOnFile file;
    for (auto _ : state) {
        bool loaded = file.store->load();
        benchmark::DoNotOptimize(loaded);
    }
}
BENCHMARK(BM_LoadFullFile)->Unit(benchmark::kMicrosecond);

void BM_SaveFullFile(benchmark::State& state) {
    StoreOnFile file;
    for (auto _ : state) {
        bool saved = file.store->save();
        benchmark::DoNotOptimize(saved);
    }
}
BENCHMARK(BM_SaveFullFile)->Unit(benchmark::kMicrosecond);

}  // namespace

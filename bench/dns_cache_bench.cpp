// The DNS client's record cache at its configured limit of 16,384 records:
// lookups that hit and miss, a resolve answered from the cache, and adding to
// a full cache (which evicts the oldest record).

#include <netinet/in.h>

#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "net/dns/DNSRDataTypes.h"
#include "net/dnsclient/DNSClient.h"

namespace {

constexpr int kCacheLimit = 16384;

std::string hostName(int i) {
    return "host" + std::to_string(i) + ".bench.test";
}

DNSResourceRecord* aRecord(const std::string& name, uint32_t address) {
    auto* data = new DNSRDataA();
    data->setAddress(address);
    return new DNSResourceRecord(UniStr(name.c_str()), 1, 3600, 0, data);
}

// A client whose cache holds kCacheLimit A records; it sends nothing.
std::unique_ptr<DNSClient> makeFullClient() {
    DSocketAddr server;
    server.setIPv4(INADDR_LOOPBACK, 9);
    DSocketAddr local;
    local.setIPv4(INADDR_LOOPBACK, 0);
    DNSClientSettings settings;
    settings.hostsFilePath = "/nonexistent/dns-bench-hosts";
    auto client = std::make_unique<DNSClient>(server, local, kCacheLimit, 1024, settings);
    for (int i = 0; i < kCacheLimit; ++i) {
        DNSResourceRecord* record = aRecord(hostName(i), 0x0A000000u + static_cast<uint32_t>(i));
        client->addToCache(record);
        record->release();
    }
    return client;
}

void BM_LookupCacheHit(benchmark::State& state) {
    auto client = makeFullClient();
    std::vector<std::string> names;
    for (int i = 0; i < 64; ++i) names.push_back(hostName((i * 257) % kCacheLimit));
    size_t next = 0;
    for (auto _ : state) {
        DNSClient::Records found;
        benchmark::DoNotOptimize(client->lookupCache(names[next].c_str(), 1, 1, found));
        DNSClient::releaseRecords(found);
        next = (next + 1) % names.size();
    }
    state.counters["entries"] = client->getCacheCount();
}
BENCHMARK(BM_LookupCacheHit)->Unit(benchmark::kMicrosecond);

void BM_LookupCacheMiss(benchmark::State& state) {
    auto client = makeFullClient();
    for (auto _ : state) {
        DNSClient::Records found;
        benchmark::DoNotOptimize(client->lookupCache("absent.bench.test", 1, 1, found));
    }
    state.counters["entries"] = client->getCacheCount();
}
BENCHMARK(BM_LookupCacheMiss)->Unit(benchmark::kMicrosecond);

void BM_ResolveFromCache(benchmark::State& state) {
    auto client = makeFullClient();
    const std::string name = hostName(kCacheLimit / 2);
    for (auto _ : state) {
        DNSClient::Records found;
        benchmark::DoNotOptimize(client->resolve(name.c_str(), 1, 1, found, 1000));
        DNSClient::releaseRecords(found);
    }
}
BENCHMARK(BM_ResolveFromCache)->Unit(benchmark::kMicrosecond);

void BM_AddToFullCache(benchmark::State& state) {
    auto client = makeFullClient();
    int next = kCacheLimit;
    for (auto _ : state) {
        DNSResourceRecord* record = aRecord(hostName(next), static_cast<uint32_t>(next));
        client->addToCache(record);
        record->release();
        ++next;
    }
    state.counters["entries"] = client->getCacheCount();
}
BENCHMARK(BM_AddToFullCache)->Unit(benchmark::kMicrosecond);

}  // namespace

// JSON text: parse and print against nlohmann-json and rapidjson, over the
// workloads of the core's JSON channel: 10,000 commands and events of a few
// hundred bytes, and contact directories of 16 KB, 256 KB, 1 MB and 16 MB
// (json_samples, shared with the round-trip test). Bytes per second count
// the input text for every library, so the ratios are ratios of time.
//
// Each benchmark runs in kRepetitions repetitions (an odd number) and is
// judged by its median; time and bytes per second of the median come from the
// same repetition. Before the timed runs, the heap that a parsed tree holds is
// measured once per library and workload in a child process (a fresh heap, no
// allocator caches from earlier runs), as mallinfo2's bytes in use (small
// blocks plus mapped ones) per byte of text. The program ends with a table of
// the medians, the ratios to the other libraries and the heap figures.
//
// The allocator is warmed first: glibc maps large blocks straight from the
// kernel and, until the first such block is freed, trims its heap on every
// large free, so that each tree is built in freshly faulted pages (on a
// virtual machine several microseconds a page). Any long-running process
// leaves that state early; the benchmark leaves it before the first
// measurement, so that no library's figures depend on which one ran first.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <nlohmann/json.hpp>

#include "base/text/UniStr.h"
#include "log/json/JSON_object.h"
#include "log/tests/JsonSampleDocuments.h"

namespace {

constexpr int kRepetitions = 5;
constexpr int kSmallDocuments = 10000;

struct Workload {
    const char* name;
    std::vector<std::string> texts;
    size_t bytes = 0;
};

const std::vector<Workload>& workloads() {
    static const std::vector<Workload> all = [] {
        std::vector<Workload> list;
        auto add = [&list](const char* name, std::vector<std::string> texts) {
            Workload w{name, std::move(texts)};
            for (const std::string& t : w.texts) w.bytes += t.size();
            list.push_back(std::move(w));
        };
        add("10k_small", json_samples::channelMessages(kSmallDocuments));
        add("16K", {json_samples::contactDirectory(16 * 1024)});
        add("256K", {json_samples::contactDirectory(256 * 1024)});
        add("1M", {json_samples::contactDirectory(1024 * 1024)});
        add("16M", {json_samples::contactDirectory(16 * 1024 * 1024)});
        return list;
    }();
    return all;
}

// --- the three libraries behind one shape -----------------------------------

struct Ours {
    static constexpr const char* kName = "ours";
    std::vector<std::unique_ptr<JSON_object>> trees;

    void reserve(size_t n) { trees.reserve(n); }
    bool parse(const std::string& text) {
        trees.push_back(std::make_unique<JSON_object>());
        return trees.back()->fromText(text.data(), static_cast<int>(text.size()));
    }
    size_t print(size_t i) const { return static_cast<size_t>(trees[i]->toString().length()); }
    static bool parseOnce(const std::string& text) {
        JSON_object object;
        return object.fromText(text.data(), static_cast<int>(text.size()));
    }
};

struct Nlohmann {
    static constexpr const char* kName = "nlohmann";
    std::vector<nlohmann::json> trees;

    void reserve(size_t n) { trees.reserve(n); }
    bool parse(const std::string& text) {
        trees.push_back(nlohmann::json::parse(text, nullptr, false));
        return !trees.back().is_discarded();
    }
    size_t print(size_t i) const { return trees[i].dump().size(); }
    static bool parseOnce(const std::string& text) {
        const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
        return !document.is_discarded();
    }
};

struct Rapidjson {
    static constexpr const char* kName = "rapidjson";
    std::vector<std::unique_ptr<rapidjson::Document>> trees;

    void reserve(size_t n) { trees.reserve(n); }
    bool parse(const std::string& text) {
        trees.push_back(std::make_unique<rapidjson::Document>());
        return !trees.back()->Parse(text.data(), text.size()).HasParseError();
    }
    size_t print(size_t i) const {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        trees[i]->Accept(writer);
        return buffer.GetSize();
    }
    static bool parseOnce(const std::string& text) {
        rapidjson::Document document;
        return !document.Parse(text.data(), text.size()).HasParseError();
    }
};

// --- heap held by a parsed tree ------------------------------------------------

size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Bytes of heap per byte of text, measured in a child process; -1 on failure.
template <typename Library>
double heapPerTextByte(const Workload& workload) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        close(fds[0]);
        Library library;
        library.reserve(workload.texts.size());
        const size_t before = heapInUse();
        bool ok = true;
        for (const std::string& text : workload.texts) ok = library.parse(text) && ok;
        const size_t after = heapInUse();
        const double ratio =
            ok ? static_cast<double>(after - before) / static_cast<double>(workload.bytes) : -1;
        const ssize_t written = write(fds[1], &ratio, sizeof ratio);
        _exit(written == static_cast<ssize_t>(sizeof ratio) ? 0 : 1);
    }
    close(fds[1]);
    double ratio = -1;
    if (read(fds[0], &ratio, sizeof ratio) != static_cast<ssize_t>(sizeof ratio)) ratio = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return ratio;
}

// --- timed runs ------------------------------------------------------------------

template <typename Library>
void parseBenchmark(benchmark::State& state, const Workload* workload) {
    for (auto _ : state) {
        for (const std::string& text : workload->texts) {
            if (!Library::parseOnce(text)) {
                state.SkipWithError("document refused");
                return;
            }
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * workload->bytes));
}

template <typename Library>
void printBenchmark(benchmark::State& state, const Workload* workload) {
    Library library;
    library.reserve(workload->texts.size());
    for (const std::string& text : workload->texts) {
        if (!library.parse(text)) {
            state.SkipWithError("document refused");
            return;
        }
    }
    for (auto _ : state) {
        size_t printed = 0;
        for (size_t i = 0; i < workload->texts.size(); ++i) printed += library.print(i);
        benchmark::DoNotOptimize(printed);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * workload->bytes));
}

// --- the summary ---------------------------------------------------------------------

// Passes every run on to the console and keeps the medians' bytes per second
// under "Parse/ours/1M" and the like.
class SummaryReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.aggregate_name != "median") continue;
            const auto rate = run.counters.find("bytes_per_second");
            if (rate != run.counters.end()) medians_[run.run_name.function_name] = rate->second;
        }
    }

    double mbPerSecond(const std::string& name) const {
        const auto found = medians_.find(name);
        return found != medians_.end() ? found->second / 1e6 : 0;
    }

private:
    std::map<std::string, double> medians_;
};

void printSummary(const SummaryReporter& reporter,
                  const std::map<std::string, double>& heapPerByte) {
    std::printf("\nMedians (MB/s of input text) and ratios of ours to the others\n");
    std::printf("%-6s %-10s %10s %10s %10s %12s %12s\n", "", "workload", "ours", "nlohmann",
                "rapidjson", "ours/nloh", "ours/rapid");
    for (const char* operation : {"Parse", "Print"}) {
        for (const Workload& w : workloads()) {
            const std::string suffix = std::string("/") + w.name;
            const double ours = reporter.mbPerSecond(operation + std::string("/ours") + suffix);
            const double nloh = reporter.mbPerSecond(operation + std::string("/nlohmann") + suffix);
            const double rapid =
                reporter.mbPerSecond(operation + std::string("/rapidjson") + suffix);
            if (ours == 0 && nloh == 0 && rapid == 0) continue;
            std::printf("%-6s %-10s %10.1f %10.1f %10.1f %12.2f %12.2f\n", operation, w.name, ours,
                        nloh, rapid, nloh > 0 ? ours / nloh : 0, rapid > 0 ? ours / rapid : 0);
        }
    }
    std::printf("\nHeap held by a parsed tree, bytes per byte of text\n");
    std::printf("%-10s %10s %10s %10s\n", "workload", "ours", "nlohmann", "rapidjson");
    for (const Workload& w : workloads()) {
        auto at = [&](const char* library) {
            const auto found = heapPerByte.find(std::string(library) + "/" + w.name);
            return found != heapPerByte.end() ? found->second : 0.0;
        };
        std::printf("%-10s %10.2f %10.2f %10.2f\n", w.name, at("ours"), at("nlohmann"),
                    at("rapidjson"));
    }
}

template <typename Library>
void registerLibrary(std::map<std::string, double>& heapPerByte) {
    for (const Workload& w : workloads()) {
        heapPerByte[std::string(Library::kName) + "/" + w.name] = heapPerTextByte<Library>(w);
        benchmark::RegisterBenchmark(
            (std::string("Parse/") + Library::kName + "/" + w.name).c_str(),
            parseBenchmark<Library>, &w)
            ->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(
            (std::string("Print/") + Library::kName + "/" + w.name).c_str(),
            printBenchmark<Library>, &w)
            ->Repetitions(kRepetitions)
            ->ReportAggregatesOnly(true)
            ->Unit(benchmark::kMillisecond);
    }
}

// Frees one large mapped block, which raises glibc's mapping threshold (and
// with it the trim threshold) to their steady-state values.
void warmAllocator() {
    constexpr size_t kLargeBlock = size_t{31} << 20;  // below glibc's 32 MB ceiling
    void* block = std::malloc(kLargeBlock);
    benchmark::DoNotOptimize(block);
    std::free(block);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    warmAllocator();
    std::map<std::string, double> heapPerByte;
    registerLibrary<Ours>(heapPerByte);
    registerLibrary<Nlohmann>(heapPerByte);
    registerLibrary<Rapidjson>(heapPerByte);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    printSummary(reporter, heapPerByte);
    benchmark::Shutdown();
    return 0;
}

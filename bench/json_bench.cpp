// JSON text: parse and print of a ~100 KB document, against nlohmann-json and
// rapidjson. Our scalars keep their text, so printing copies bytes where the
// others format numbers and escape strings again.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
#include <nlohmann/json.hpp>

#include "base/text/UniStrBuf.h"
#include "log/json/JSON_array.h"

namespace {

constexpr size_t kDocumentBytes = 100 * 1024;

// Records like those of the core's text channel: numbers, short strings (some
// with escapes and non-ASCII text), booleans, nested objects and arrays.
std::string makeDocument() {
    std::mt19937 rng(12345);
    auto pick = [&rng](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const char* words[] = {"alpha",    "beta",    "gamma",     "Zürich",       "line\nbreak",
                           "quote\"d", "path/to", "tab\there", "\xe2\x82\xac", "delta"};
    nlohmann::json document = nlohmann::json::array();
    while (document.dump().size() < kDocumentBytes) {
        nlohmann::json record;
        record["id"] = pick(1000000);
        record["name"] = std::string(words[pick(10)]) + " " + words[pick(10)];
        record["active"] = pick(2) == 0;
        record["score"] = std::uniform_real_distribution<double>(-1000, 1000)(rng);
        record["owner"] = nullptr;
        nlohmann::json tags = nlohmann::json::array();
        for (int i = pick(5); i > 0; --i) tags.push_back(words[pick(10)]);
        record["tags"] = tags;
        record["address"] = {{"city", words[pick(10)]},
                             {"zip", std::to_string(10000 + pick(90000))},
                             {"geo", {pick(180) - 90, pick(360) - 180}}};
        document.push_back(record);
    }
    return document.dump();
}

// The fastest repetition: on a shared machine the median drifts with the load.
double fastest(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

const std::string& documentText() {
    static const std::string text = makeDocument();
    return text;
}

void BM_ParseOurs(benchmark::State& state) {
    const std::string& text = documentText();
    for (auto _ : state) {
        JSON_array array;
        benchmark::DoNotOptimize(array.fromText(text.data(), static_cast<int>(text.size())));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseOurs)->ComputeStatistics("min", fastest);

void BM_ParseNlohmann(benchmark::State& state) {
    const std::string& text = documentText();
    for (auto _ : state) {
        nlohmann::json document = nlohmann::json::parse(text);
        benchmark::DoNotOptimize(document.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseNlohmann)->ComputeStatistics("min", fastest);

void BM_ParseRapidjson(benchmark::State& state) {
    const std::string& text = documentText();
    for (auto _ : state) {
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        benchmark::DoNotOptimize(document.HasParseError());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseRapidjson)->ComputeStatistics("min", fastest);

void BM_PrintOurs(benchmark::State& state) {
    const std::string& text = documentText();
    JSON_array array;
    if (!array.fromText(text.data(), static_cast<int>(text.size()))) {
        state.SkipWithError("document refused");
        return;
    }
    for (auto _ : state) {
        UniStr printed = array.toString();
        benchmark::DoNotOptimize(printed.length());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PrintOurs)->ComputeStatistics("min", fastest);

void BM_PrintNlohmann(benchmark::State& state) {
    const std::string& text = documentText();
    const nlohmann::json document = nlohmann::json::parse(text);
    for (auto _ : state) {
        std::string printed = document.dump();
        benchmark::DoNotOptimize(printed.size());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PrintNlohmann)->ComputeStatistics("min", fastest);

void BM_PrintRapidjson(benchmark::State& state) {
    const std::string& text = documentText();
    rapidjson::Document document;
    document.Parse(text.data(), text.size());
    for (auto _ : state) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        document.Accept(writer);
        benchmark::DoNotOptimize(buffer.GetSize());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PrintRapidjson)->ComputeStatistics("min", fastest);

}  // namespace

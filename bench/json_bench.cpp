// JSON text: parse and print against nlohmann-json and rapidjson, doing the
// same work in each library, over the workloads of the core's JSON channel:
// 10,000 commands and events of a few hundred bytes, contact directories of
// 16 KB, 256 KB, 1 MB and 16 MB, and arrays of small directory records of
// 1 MB and 16 MB (json_samples, shared with the round-trip test).
//
// Equal work:
// - Parse: read the text into the library's tree, then read every value as a
//   program would (numbers converted to double, strings decoded, names and
//   flags looked at), then let the tree go. The other libraries convert and
//   decode while they parse; ours does it when a value is read, so both are
//   in the figure.
// - Print: a tree built through the library's API from the values of the
//   document (integers as 64-bit integers, decimals as doubles, decoded
//   strings), printed into the library's string. Building is not timed. Every
//   library's text reads back as the document's values (checked and shown in
//   the summary with the printed bytes): every library writes a double as
//   the shortest text that reads back as the same value (76.7, 1e-07), a
//   whole number with ".0" (4.0).
// Bytes per second count the input text for every library, so the ratios are
// ratios of time.
//
// Every repetition runs in a fresh child process, forked before anything of
// the operation is allocated: the rounds it times include the first one, and
// the allocator is in the state a user's process would be in (nothing freed
// beforehand to warm it). A repetition times kRoundBytes of text in all (at
// least two rounds). Each library runs kRepetitions such processes per
// workload, taking turns with the other libraries (so that on a busy machine
// all meet the same load), and is judged by the median, with the range
// beside it. The program ends with a
// table of the medians, the ratios of ours to the others, the heap that a
// parsed tree holds (mallinfo2's bytes in use per byte of text, measured once
// per library and workload that ran, in a child process as well), and the
// minor page faults of each parse after the first: a library that hands its
// memory back to the system after every tree pays for faulting it in again on
// the next document.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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
#include "log/json/JSON_array.h"
#include "log/json/JSON_member.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "log/tests/JsonSampleDocuments.h"

namespace {

constexpr int kRepetitions = 7;
constexpr int kSmallDocuments = 10000;
constexpr size_t kRoundBytes = size_t{32} << 20;
constexpr int kMaxRounds = 64;

struct Workload {
    const char* name;
    std::vector<std::string> texts;
    size_t bytes = 0;
};

const std::vector<Workload>& workloads() {
    static const std::vector<Workload> all = [] {
        std::vector<Workload> list;
        list.reserve(8);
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
        add("rec_1M", {json_samples::directoryRecords(1024 * 1024)});
        add("rec_16M", {json_samples::directoryRecords(16 * 1024 * 1024)});
        return list;
    }();
    return all;
}

// What a reader does with the values, so that no library's reads can be
// left out by the optimiser.
struct ReadTotals {
    double numbers = 0;
    size_t textBytes = 0;
    size_t flags = 0;
};

// --- ours ----------------------------------------------------------------------

struct Ours {
    static constexpr const char* kName = "ours";

    // The root type follows the text: the record lists are arrays.
    static std::unique_ptr<JSON_abstract> newRoot(const std::string& text) {
        if (!text.empty() && text[0] == '[') return std::make_unique<JSON_array>();
        return std::make_unique<JSON_object>();
    }

    std::vector<std::unique_ptr<JSON_abstract>> trees;

    bool parse(const std::string& text) {
        trees.push_back(newRoot(text));
        return trees.back()->fromText(text.data(), static_cast<int>(text.size()));
    }

    struct Reader {
        ReadTotals& totals;
        UniStr scratch;

        void read(const JSON_abstract& value) {
            if (value.getType() == JSON_abstract::TYPE_OBJECT) {
                const JSON_object& object = static_cast<const JSON_object&>(value);
                for (int i = 0; i < object.getCount(); ++i) {
                    const JSON_member* member = object.getMemberAt(i);
                    totals.textBytes += member->nameView().size();
                    read(*member->getValue());
                }
            } else if (value.getType() == JSON_abstract::TYPE_ARRAY) {
                const JSON_array& array = static_cast<const JSON_array&>(value);
                for (int i = 0; i < array.getCount(); ++i) {
                    const JSON_abstract* element =
                        array.getElement(i, JSON_abstract::TYPE_PRIMITIVE);
                    if (element == nullptr)
                        element = array.getElement(i, JSON_abstract::TYPE_OBJECT);
                    if (element == nullptr)
                        element = array.getElement(i, JSON_abstract::TYPE_ARRAY);
                    if (element != nullptr) read(*element);
                }
            } else {
                readPrimitive(static_cast<const JSON_primitive&>(value));
            }
        }

        void readPrimitive(const JSON_primitive& primitive) {
            bool flag = false;
            double number = 0;
            if (primitive.getString(scratch)) {
                totals.textBytes += static_cast<size_t>(scratch.length());
            } else if (primitive.getBool(flag)) {
                totals.flags += flag ? 1 : 0;
            } else if (primitive.getDouble(number)) {
                totals.numbers += number;
            } else {
                totals.flags += primitive.isNull() ? 1 : 0;
            }
        }
    };

    static bool parseAndRead(const std::string& text, ReadTotals& totals) {
        const std::unique_ptr<JSON_abstract> root = newRoot(text);
        if (!root->fromText(text.data(), static_cast<int>(text.size()))) return false;
        Reader reader{totals, UniStr()};
        reader.read(*root);
        return true;
    }

    // --- a tree set through the API ---------------------------------------------

    static UniStr uniText(const std::string& s) {
        UniStr out;
        out.assign(s.data(), static_cast<int>(s.size()));
        return out;
    }

    static JSON_primitive scalar(const nlohmann::json& value) {
        if (value.is_string()) return JSON_primitive(uniText(value.get_ref<const std::string&>()));
        if (value.is_boolean()) return JSON_primitive(value.get<bool>());
        if (value.is_number_unsigned()) return JSON_primitive(value.get<unsigned long long>());
        if (value.is_number_integer()) return JSON_primitive(value.get<long long>());
        if (value.is_number_float()) return JSON_primitive(value.get<double>());
        return JSON_primitive();
    }

    static void fill(JSON_object& object, const nlohmann::json& source) {
        for (const auto& [key, value] : source.items()) {
            const UniStr name = uniText(key);
            if (value.is_object()) {
                object.set(name, JSON_object());
                fill(*static_cast<JSON_object*>(
                         object.getMemberAt(object.getCount() - 1)->getValue()),
                     value);
            } else if (value.is_array()) {
                object.set(name, JSON_array());
                fill(*static_cast<JSON_array*>(
                         object.getMemberAt(object.getCount() - 1)->getValue()),
                     value);
            } else {
                object.set(name, scalar(value));
            }
        }
    }

    static void fill(JSON_array& array, const nlohmann::json& source) {
        for (const nlohmann::json& value : source) {
            if (value.is_object()) {
                array.add(JSON_object());
                fill(*static_cast<JSON_object*>(
                         array.getElement(array.getCount() - 1, JSON_abstract::TYPE_OBJECT)),
                     value);
            } else if (value.is_array()) {
                array.add(JSON_array());
                fill(*static_cast<JSON_array*>(
                         array.getElement(array.getCount() - 1, JSON_abstract::TYPE_ARRAY)),
                     value);
            } else {
                array.add(scalar(value));
            }
        }
    }

    struct Built {
        std::unique_ptr<JSON_abstract> root;
        size_t print() const { return static_cast<size_t>(root->toString().length()); }
        std::string text() const { return std::string(root->toString().view()); }
    };

    static Built build(const nlohmann::json& source) {
        Built built;
        if (source.is_array()) {
            auto array = std::make_unique<JSON_array>();
            fill(*array, source);
            built.root = std::move(array);
        } else {
            auto object = std::make_unique<JSON_object>();
            fill(*object, source);
            built.root = std::move(object);
        }
        return built;
    }
};

// --- nlohmann ---------------------------------------------------------------------

struct Nlohmann {
    static constexpr const char* kName = "nlohmann";
    std::vector<nlohmann::json> trees;

    bool parse(const std::string& text) {
        trees.push_back(nlohmann::json::parse(text, nullptr, false));
        return !trees.back().is_discarded();
    }

    static void read(const nlohmann::json& value, ReadTotals& totals) {
        if (value.is_object()) {
            for (auto it = value.begin(); it != value.end(); ++it) {
                totals.textBytes += it.key().size();
                read(it.value(), totals);
            }
        } else if (value.is_array()) {
            for (const nlohmann::json& element : value) read(element, totals);
        } else if (value.is_string()) {
            totals.textBytes += value.get_ref<const std::string&>().size();
        } else if (value.is_boolean()) {
            totals.flags += value.get<bool>() ? 1 : 0;
        } else if (value.is_number()) {
            totals.numbers += value.get<double>();
        } else {
            totals.flags += 1;
        }
    }

    static bool parseAndRead(const std::string& text, ReadTotals& totals) {
        const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
        if (document.is_discarded()) return false;
        read(document, totals);
        return true;
    }

    static nlohmann::json copyThroughApi(const nlohmann::json& source) {
        if (source.is_object()) {
            nlohmann::json object = nlohmann::json::object();
            for (auto it = source.begin(); it != source.end(); ++it) {
                object[it.key()] = copyThroughApi(it.value());
            }
            return object;
        }
        if (source.is_array()) {
            nlohmann::json array = nlohmann::json::array();
            for (const nlohmann::json& element : source) array.push_back(copyThroughApi(element));
            return array;
        }
        if (source.is_string()) return nlohmann::json(source.get<std::string>());
        if (source.is_boolean()) return nlohmann::json(source.get<bool>());
        if (source.is_number_unsigned()) return nlohmann::json(source.get<std::uint64_t>());
        if (source.is_number_integer()) return nlohmann::json(source.get<std::int64_t>());
        if (source.is_number_float()) return nlohmann::json(source.get<double>());
        return nlohmann::json();
    }

    struct Built {
        nlohmann::json root;
        size_t print() const { return root.dump().size(); }
        std::string text() const { return root.dump(); }
    };

    static Built build(const nlohmann::json& source) { return Built{copyThroughApi(source)}; }
};

// --- rapidjson ----------------------------------------------------------------------

struct Rapidjson {
    static constexpr const char* kName = "rapidjson";
    std::vector<std::unique_ptr<rapidjson::Document>> trees;

    bool parse(const std::string& text) {
        trees.push_back(std::make_unique<rapidjson::Document>());
        return !trees.back()->Parse(text.data(), text.size()).HasParseError();
    }

    static void read(const rapidjson::Value& value, ReadTotals& totals) {
        if (value.IsObject()) {
            for (auto it = value.MemberBegin(); it != value.MemberEnd(); ++it) {
                totals.textBytes += it->name.GetStringLength();
                read(it->value, totals);
            }
        } else if (value.IsArray()) {
            for (const rapidjson::Value& element : value.GetArray()) read(element, totals);
        } else if (value.IsString()) {
            totals.textBytes += value.GetStringLength();
        } else if (value.IsBool()) {
            totals.flags += value.GetBool() ? 1 : 0;
        } else if (value.IsNumber()) {
            totals.numbers += value.GetDouble();
        } else {
            totals.flags += 1;
        }
    }

    static bool parseAndRead(const std::string& text, ReadTotals& totals) {
        rapidjson::Document document;
        if (document.Parse(text.data(), text.size()).HasParseError()) return false;
        read(document, totals);
        return true;
    }

    using Allocator = rapidjson::Document::AllocatorType;

    static rapidjson::Value valueOf(const nlohmann::json& source, Allocator& allocator) {
        if (source.is_object()) {
            rapidjson::Value object(rapidjson::kObjectType);
            for (auto it = source.begin(); it != source.end(); ++it) {
                rapidjson::Value name(it.key().data(),
                                      static_cast<rapidjson::SizeType>(it.key().size()), allocator);
                object.AddMember(name, valueOf(it.value(), allocator), allocator);
            }
            return object;
        }
        if (source.is_array()) {
            rapidjson::Value array(rapidjson::kArrayType);
            for (const nlohmann::json& element : source) {
                array.PushBack(valueOf(element, allocator), allocator);
            }
            return array;
        }
        if (source.is_string()) {
            const std::string& s = source.get_ref<const std::string&>();
            return rapidjson::Value(s.data(), static_cast<rapidjson::SizeType>(s.size()),
                                    allocator);
        }
        if (source.is_boolean()) return rapidjson::Value(source.get<bool>());
        if (source.is_number_unsigned()) return rapidjson::Value(source.get<std::uint64_t>());
        if (source.is_number_integer()) return rapidjson::Value(source.get<std::int64_t>());
        if (source.is_number_float()) return rapidjson::Value(source.get<double>());
        return rapidjson::Value();
    }

    struct Built {
        std::unique_ptr<rapidjson::Document> root;
        size_t print() const {
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            root->Accept(writer);
            return buffer.GetSize();
        }
        std::string text() const {
            rapidjson::StringBuffer buffer;
            rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
            root->Accept(writer);
            return std::string(buffer.GetString(), buffer.GetSize());
        }
    };

    static Built build(const nlohmann::json& source) {
        Built built{std::make_unique<rapidjson::Document>()};
        rapidjson::Value value = valueOf(source, built.root->GetAllocator());
        static_cast<rapidjson::Value&>(*built.root) = value;  // moves
        return built;
    }
};

// --- fresh processes ------------------------------------------------------------------

// Runs work in a child process and returns the double it reports, or -1.
template <typename Work>
double inChild(Work&& work) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        close(fds[0]);
        const double result = work();
        const ssize_t written = write(fds[1], &result, sizeof result);
        _exit(written == static_cast<ssize_t>(sizeof result) ? 0 : 1);
    }
    close(fds[1]);
    double result = -1;
    if (read(fds[0], &result, sizeof result) != static_cast<ssize_t>(sizeof result)) result = -1;
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return status == 0 ? result : -1;
}

int roundsFor(const Workload& workload) {
    const size_t rounds = kRoundBytes / std::max<size_t>(workload.bytes, 1);
    return static_cast<int>(std::clamp<size_t>(rounds, 2, kMaxRounds));
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Seconds per round of parsing and reading, or -1 when a text is refused.
template <typename Library>
double timeParse(const Workload& workload) {
    const int rounds = roundsFor(workload);
    ReadTotals totals;
    const Clock::time_point start = Clock::now();
    for (int round = 0; round < rounds; ++round) {
        for (const std::string& text : workload.texts) {
            if (!Library::parseAndRead(text, totals)) return -1;
        }
    }
    const double seconds = secondsSince(start);
    benchmark::DoNotOptimize(totals);
    return seconds / rounds;
}

// Seconds per round of printing trees built through the API.
template <typename Library>
double timePrint(const Workload& workload) {
    std::vector<typename Library::Built> built;
    built.reserve(workload.texts.size());
    for (const std::string& text : workload.texts) {
        const nlohmann::json source = nlohmann::json::parse(text, nullptr, false);
        if (source.is_discarded()) return -1;
        built.push_back(Library::build(source));
    }
    const int rounds = roundsFor(workload);
    size_t printed = 0;
    const Clock::time_point start = Clock::now();
    for (int round = 0; round < rounds; ++round) {
        for (const auto& tree : built) printed += tree.print();
    }
    const double seconds = secondsSince(start);
    benchmark::DoNotOptimize(printed);
    return seconds / rounds;
}

// MB/s of input text of every repetition, under "Parse/ours/1M" and the like.
std::map<std::string, std::vector<double>>& rates() {
    static std::map<std::string, std::vector<double>> all;
    return all;
}

template <typename Timed>
void childBenchmark(benchmark::State& state, const Workload* workload, const std::string& name,
                    Timed timed) {
    for (auto _ : state) {
        const double seconds = inChild([&] { return timed(*workload); });
        if (seconds <= 0) {
            state.SkipWithError("document refused or child failed");
            return;
        }
        state.SetIterationTime(seconds);
        rates()[name].push_back(static_cast<double>(workload->bytes) / seconds / 1e6);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * workload->bytes));
}

// --- heap held by a parsed tree -----------------------------------------------------

size_t heapInUse() {
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

// Bytes of heap per byte of text, measured in a child process; -1 on failure.
template <typename Library>
double heapPerTextByte(const Workload& workload) {
    return inChild([&workload] {
        Library library;
        library.trees.reserve(workload.texts.size());
        const size_t before = heapInUse();
        bool ok = true;
        for (const std::string& text : workload.texts) ok = library.parse(text) && ok;
        const size_t after = heapInUse();
        return ok ? static_cast<double>(after - before) / static_cast<double>(workload.bytes)
                  : -1.0;
    });
}

// Minor page faults per parse of the workload's texts (read and let go) once
// the first parse is done, in a child process; -1 on failure. Memory that a
// library hands back to the system after each tree comes back as faults on
// the next parse.
template <typename Library>
double faultsPerParse(const Workload& workload) {
    return inChild([&workload] {
        constexpr int kRounds = 4;
        ReadTotals totals;
        auto parseAll = [&] {
            bool ok = true;
            for (const std::string& text : workload.texts)
                ok = Library::parseAndRead(text, totals) && ok;
            return ok;
        };
        if (!parseAll()) return -1.0;
        struct rusage before {};
        getrusage(RUSAGE_SELF, &before);
        bool ok = true;
        for (int round = 0; round < kRounds; ++round) ok = parseAll() && ok;
        struct rusage after {};
        getrusage(RUSAGE_SELF, &after);
        benchmark::DoNotOptimize(totals);
        return ok ? static_cast<double>(after.ru_minflt - before.ru_minflt) / kRounds : -1.0;
    });
}

// --- registration and the summary ---------------------------------------------------

double minimum(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}

double maximum(const std::vector<double>& v) {
    return v.empty() ? 0 : *std::max_element(v.begin(), v.end());
}

// One run (one fresh process) of a library on a workload; its rate is kept
// under the name without the run's number.
template <typename Library>
void registerRun(const Workload& w, const std::string& operation, int run) {
    const std::string name = operation + "/" + Library::kName + "/" + w.name;
    const bool parse = operation == "Parse";
    benchmark::RegisterBenchmark(
        (name + "/run:" + std::to_string(run)).c_str(),
        [name, parse](benchmark::State& state, const Workload* workload) {
            childBenchmark(state, workload, name, parse ? timeParse<Library> : timePrint<Library>);
        },
        &w)
        ->Iterations(1)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The heap figures of the workloads that ran.
template <typename Library>
void measureHeap(std::map<std::string, double>& heapPerByte) {
    for (const Workload& w : workloads()) {
        const std::string suffix = std::string("/") + Library::kName + "/" + w.name;
        if (rates().count("Parse" + suffix) == 0 && rates().count("Print" + suffix) == 0) continue;
        heapPerByte[std::string(Library::kName) + "/" + w.name] = heapPerTextByte<Library>(w);
        if (rates().count("Parse" + suffix) != 0)
            heapPerByte[std::string("faults/") + Library::kName + "/" + w.name] =
                faultsPerParse<Library>(w);
    }
}

// What a library's printer wrote for a workload: bytes per byte of the input
// text, and whether every printed text reads back (with nlohmann) as the
// values of its document; bytes -1 when it could not be printed.
struct PrintedText {
    double bytesPerByte = -1;
    bool sameValues = false;
};

template <typename Library>
PrintedText printedText(const Workload& workload) {
    PrintedText result;
    size_t bytes = 0;
    bool same = true;
    for (const std::string& text : workload.texts) {
        const nlohmann::json source = nlohmann::json::parse(text, nullptr, false);
        if (source.is_discarded()) return result;
        const std::string printed = Library::build(source).text();
        bytes += printed.size();
        same = same && nlohmann::json::parse(printed, nullptr, false) == source;
    }
    result.bytesPerByte = static_cast<double>(bytes) / static_cast<double>(workload.bytes);
    result.sameValues = same;
    return result;
}

template <typename Library>
void measurePrinted(std::map<std::string, PrintedText>& printed) {
    for (const Workload& w : workloads()) {
        if (rates().count(std::string("Print/") + Library::kName + "/" + w.name) == 0) continue;
        printed[std::string(Library::kName) + "/" + w.name] = printedText<Library>(w);
    }
}

void printSummary(const std::map<std::string, double>& heapPerByte,
                  const std::map<std::string, PrintedText>& printed) {
    std::printf(
        "\nMedian MB/s of input text over %d fresh processes [min-max], and the ratios "
        "of the medians of ours to the others\n",
        kRepetitions);
    std::printf("%-6s %-10s %20s %20s %20s %10s %10s\n", "", "workload", "ours", "nlohmann",
                "rapidjson", "ours/nloh", "ours/rapid");
    for (const char* operation : {"Parse", "Print"}) {
        for (const Workload& w : workloads()) {
            double medians[3] = {};
            char cells[3][48] = {};
            int column = 0;
            for (const char* library : {"ours", "nlohmann", "rapidjson"}) {
                const auto found =
                    rates().find(std::string(operation) + "/" + library + "/" + w.name);
                if (found != rates().end()) {
                    medians[column] = median(found->second);
                    std::snprintf(cells[column], sizeof cells[column], "%.1f [%.1f-%.1f]",
                                  medians[column], minimum(found->second), maximum(found->second));
                }
                ++column;
            }
            if (medians[0] == 0 && medians[1] == 0 && medians[2] == 0) continue;
            std::printf("%-6s %-10s %20s %20s %20s %10.2f %10.2f\n", operation, w.name, cells[0],
                        cells[1], cells[2], medians[1] > 0 ? medians[0] / medians[1] : 0,
                        medians[2] > 0 ? medians[0] / medians[2] : 0);
        }
    }
    std::printf("\nHeap held by a parsed tree, bytes per byte of text\n");
    std::printf("%-10s %10s %10s %10s\n", "workload", "ours", "nlohmann", "rapidjson");
    for (const Workload& w : workloads()) {
        auto at = [&](const char* library) {
            const auto found = heapPerByte.find(std::string(library) + "/" + w.name);
            return found != heapPerByte.end() ? found->second : 0.0;
        };
        if (at("ours") == 0 && at("nlohmann") == 0 && at("rapidjson") == 0) continue;
        std::printf("%-10s %10.2f %10.2f %10.2f\n", w.name, at("ours"), at("nlohmann"),
                    at("rapidjson"));
    }
    std::printf(
        "\nMinor page faults per parse of the workload after the first (memory handed back "
        "to the system and faulted in again)\n");
    std::printf("%-10s %10s %10s %10s\n", "workload", "ours", "nlohmann", "rapidjson");
    for (const Workload& w : workloads()) {
        auto at = [&](const char* library) {
            const auto found = heapPerByte.find(std::string("faults/") + library + "/" + w.name);
            return found != heapPerByte.end() ? found->second : -2.0;
        };
        if (at("ours") == -2 && at("nlohmann") == -2 && at("rapidjson") == -2) continue;
        std::printf("%-10s %10.0f %10.0f %10.0f\n", w.name, at("ours"), at("nlohmann"),
                    at("rapidjson"));
    }
    if (printed.empty()) return;
    // Every library writes the shortest text of a double, so the texts differ
    // only where the libraries' other choices do.
    std::printf(
        "\nPrinted text: bytes per byte of input, and whether it reads back as the "
        "document's values\n");
    std::printf("%-10s %16s %16s %16s\n", "workload", "ours", "nlohmann", "rapidjson");
    for (const Workload& w : workloads()) {
        char cells[3][32] = {};
        int column = 0;
        bool any = false;
        for (const char* library : {"ours", "nlohmann", "rapidjson"}) {
            const auto found = printed.find(std::string(library) + "/" + w.name);
            if (found != printed.end()) {
                any = true;
                std::snprintf(cells[column], sizeof cells[column], "%.3f %s",
                              found->second.bytesPerByte,
                              found->second.sameValues ? "same" : "DIFFERENT");
            }
            ++column;
        }
        if (any) std::printf("%-10s %16s %16s %16s\n", w.name, cells[0], cells[1], cells[2]);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The runs of a workload's libraries take turns (ours, nlohmann,
    // rapidjson, ours, ...), so that each library's runs meet the same
    // changes of whatever else the machine is doing.
    for (const Workload& w : workloads()) {
        for (const char* operation : {"Parse", "Print"}) {
            for (int run = 0; run < kRepetitions; ++run) {
                registerRun<Ours>(w, operation, run);
                registerRun<Nlohmann>(w, operation, run);
                registerRun<Rapidjson>(w, operation, run);
            }
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    std::map<std::string, double> heapPerByte;
    measureHeap<Ours>(heapPerByte);
    measureHeap<Nlohmann>(heapPerByte);
    measureHeap<Rapidjson>(heapPerByte);
    std::map<std::string, PrintedText> printed;
    measurePrinted<Ours>(printed);
    measurePrinted<Nlohmann>(printed);
    measurePrinted<Rapidjson>(printed);
    printSummary(heapPerByte, printed);
    benchmark::Shutdown();
    return 0;
}

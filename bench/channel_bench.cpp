// The JSON channel against a reference pipeline in the same program.
//
// Round trip: a command text of the channel's samples (json_samples, the
// commands of json_bench's "10k_small" workload) goes in through
// processCommand, a test row answers a fixed result, and the response text
// arrives at a listener. The reference does the same work on two threads
// joined by std::condition_variable queues: the first parses with rapidjson,
// reads the envelope, dispatches through a std::unordered_map and prints the
// response with rapidjson's writer; the second hands the name and the text to
// each listener object, under the lock of its listener list (which other
// threads may change, as the channel's may).
//   latency:    one command at a time, the median of the round trips
//   throughput: all commands sent at once, until the last response arrived
// Events: texts of the event envelope through the pump to one and four
// listeners, against one reference queue and thread delivering to as many
// listeners. Each side builds the details as an object of its library (a
// JSON_object; a rapidjson value over a pool on the stack) and prints the
// envelope around it (the channel's postEvent; rapidjson's writer); each
// queued entry carries the event name and the text.
//
// Equal work is checked, not assumed: the summary compares the last text
// each side delivered, and a difference fails the run.
//
// Goals: latency at most 1.5 times the reference's, throughput and events per
// second at least 0.7 times. The summary prints each figure and ratio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "BenchMain.h"
#include "api/channel/TaveshCoreJSONListener.h"
#include "api/json/TaveshCoreJSON.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"
#include "log/tests/JsonSampleDocuments.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kSamples = 2000;
constexpr int kEvents = 20000;

// The sample commands (those of the samples that are commands).
const std::vector<std::string>& commandTexts() {
    static const std::vector<std::string> texts = [] {
        std::vector<std::string> all;
        for (const std::string& text : json_samples::channelMessages(kSamples * 2)) {
            if (text.find("\"command\"") != std::string::npos) all.push_back(text);
        }
        return all;
    }();
    return texts;
}

constexpr CommandRow kBenchRows[] = {
    {"call.start", CommandRowKind::PLAIN},   {"call.hangup", CommandRowKind::PLAIN},
    {"call.hold", CommandRowKind::PLAIN},    {"audio.mute", CommandRowKind::PLAIN},
    {"video.layout", CommandRowKind::PLAIN}, {"contacts.search", CommandRowKind::PLAIN},
    {"chat.send", CommandRowKind::PLAIN},    {"presence.set", CommandRowKind::PLAIN},
    {"settings.get", CommandRowKind::PLAIN}};

// The last text each side delivered, by workload: the summary compares them.
std::map<std::string, std::string>& lastTexts() {
    static std::map<std::string, std::string> all;
    return all;
}

// Counts arrivals; a waiter wakes at a target count. The first listener's
// arrivals also keep their text (into room kept from the last one), so that
// the sides' texts can be compared once the arrivals are complete.
class Arrivals {
public:
    void arrive(const char* text, size_t size, bool keep) {
        std::lock_guard<std::mutex> guard(mutex_);
        ++count_;
        if (keep) last_.assign(text, size);
        condition_.notify_all();
    }
    void waitFor(long target) {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait(lock, [&] { return count_ >= target; });
    }
    long count() {
        std::lock_guard<std::mutex> guard(mutex_);
        return count_;
    }
    std::string last() {
        std::lock_guard<std::mutex> guard(mutex_);
        return last_;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    long count_ = 0;
    std::string last_;
};

class CountingListener : public TaveshCoreJSONListener {
public:
    CountingListener(Arrivals& arrivals, bool keep) : arrivals_(arrivals), keep_(keep) {}
    bool hasAppID(int appID) override { return appID == getAppID(); }
    void eventReceived(const UniStrAbstract&, const UniStrAbstract& text) override {
        received(text);
    }
    void responseReceived(const UniStrAbstract&, const UniStrAbstract& text) override {
        received(text);
    }

private:
    void received(const UniStrAbstract& text) {
        arrivals_.arrive(text.c_str(), static_cast<size_t>(text.length()), keep_);
    }

    Arrivals& arrivals_;
    bool keep_;
};

// --- ours ------------------------------------------------------------------------

struct OurPipeline {
    explicit OurPipeline(int listeners)
        : channel(ChannelWithoutApplication{}, 1, "Tavesh", nullptr, kBenchRows) {
        for (const CommandRow& row : kBenchRows) {
            channel.commandTable().bind(row.name, [](CommandContext& c) {
                c.result.set(UniStr("returnValue"), JSON_primitive(true));
                return true;
            });
        }
        channel.setState(TaveshCoreJSONState::INITIALIZED);
        for (int i = 0; i < listeners; ++i) {
            auto* listener = new CountingListener(arrivals, i == 0);
            channel.registerListener(listener);
            listener->release();
        }
    }
    void send(const std::string& text) { channel.processCommand(std::string_view(text)); }
    void event(int i) {
        JSON_object details;
        details.set(UniStr("line"), JSON_primitive(i & 3));
        details.set(UniStr("state"), JSON_primitive("connected"));
        channel.postEvent(UniStr("callNotification"), details);
    }

    Arrivals arrivals;
    TaveshCoreJSON channel;
};

// --- the reference -----------------------------------------------------------------

template <typename T>
class CvQueue {
public:
    void push(T item) {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            items_.push_back(std::move(item));
        }
        condition_.notify_one();
    }
    bool pop(T& item) {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait(lock, [&] { return closed_ || !items_.empty(); });
        if (items_.empty()) return false;
        item = std::move(items_.front());
        items_.pop_front();
        return true;
    }
    void close() {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            closed_ = true;
        }
        condition_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    std::deque<T> items_;
    bool closed_ = false;
};

// The reference's listener interface: the name and the whole text.
class ReferenceListener {
public:
    virtual ~ReferenceListener() = default;
    virtual void eventReceived(const std::string& name, const std::string& text) = 0;
    virtual void responseReceived(const std::string& name, const std::string& text) = 0;
};

class ReferenceCountingListener : public ReferenceListener {
public:
    ReferenceCountingListener(Arrivals& arrivals, bool keep) : arrivals_(arrivals), keep_(keep) {}
    void eventReceived(const std::string&, const std::string& text) override { received(text); }
    void responseReceived(const std::string&, const std::string& text) override { received(text); }

private:
    void received(const std::string& text) { arrivals_.arrive(text.data(), text.size(), keep_); }

    Arrivals& arrivals_;
    bool keep_;
};

// A queued delivery: the command or event name and the printed text.
struct ReferenceDelivery {
    bool isEvent = false;
    std::string name;
    std::string text;
};

struct ReferencePipeline {
    using Handler = std::function<void(const rapidjson::Value& params,
                                       rapidjson::Writer<rapidjson::StringBuffer>& result)>;

    explicit ReferencePipeline(int listeners) {
        for (int i = 0; i < listeners; ++i) {
            this->listeners.push_back(
                std::make_unique<ReferenceCountingListener>(arrivals, i == 0));
        }
        for (const CommandRow& row : kBenchRows) {
            table.emplace(std::string(row.name), [](const rapidjson::Value&,
                                                    rapidjson::Writer<rapidjson::StringBuffer>& w) {
                w.Key("returnValue");
                w.Bool(true);
            });
        }
        worker = std::thread([this] {
            std::string text;
            while (commands.pop(text)) deliveries.push(run(text));
        });
        pump = std::thread([this] {
            ReferenceDelivery delivery;
            while (deliveries.pop(delivery)) {
                std::lock_guard<std::mutex> guard(listenerMutex);
                for (const auto& listener : this->listeners) {
                    if (delivery.isEvent) {
                        listener->eventReceived(delivery.name, delivery.text);
                    } else {
                        listener->responseReceived(delivery.name, delivery.text);
                    }
                }
            }
        });
    }
    ~ReferencePipeline() {
        commands.close();
        worker.join();
        deliveries.close();
        pump.join();
    }

    ReferenceDelivery run(const std::string& text) {
        rapidjson::Document document;
        document.Parse(text.data(), text.size());
        int appID = -1, seqN = -1;
        bool broadcast = true;
        std::string name;
        if (document.IsObject()) {
            if (document.HasMember("appID") && document["appID"].IsNumber())
                appID = document["appID"].GetInt();
            if (document.HasMember("seqN") && document["seqN"].IsNumber())
                seqN = document["seqN"].GetInt();
            if (document.HasMember("broadcast") && document["broadcast"].IsBool())
                broadcast = document["broadcast"].GetBool();
            if (document.HasMember("command") && document["command"].IsString())
                name = document["command"].GetString();
        }
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartObject();
        writer.Key("appID");
        writer.Int(appID);
        writer.Key("seqN");
        writer.Int(seqN);
        writer.Key("broadcast");
        writer.Bool(broadcast);
        writer.Key("command");
        writer.String(name.c_str(), static_cast<rapidjson::SizeType>(name.size()));
        writer.Key("result");
        writer.StartObject();
        auto found = table.find(name);
        static const rapidjson::Value none(rapidjson::kObjectType);
        if (found != table.end()) {
            const rapidjson::Value& params =
                document.IsObject() && document.HasMember("params") ? document["params"] : none;
            found->second(params, writer);
        } else {
            writer.Key("error");
            writer.String("UnknownCommand");
        }
        writer.EndObject();
        writer.EndObject();
        return ReferenceDelivery{false, std::move(name),
                                 std::string(buffer.GetString(), buffer.GetSize())};
    }

    void send(const std::string& text) { commands.push(text); }
    void event(int i) {
        char pool[4096];  // room for the members, so that the pool never mallocs
        rapidjson::MemoryPoolAllocator<> allocator(pool, sizeof pool);
        rapidjson::Value details(rapidjson::kObjectType);
        details.AddMember("line", i & 3, allocator);
        details.AddMember("state", "connected", allocator);
        postEvent("callNotification", details);
    }
    void postEvent(std::string_view name, const rapidjson::Value& details) {
        rapidjson::StringBuffer buffer;
        rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
        writer.StartObject();
        writer.Key("seqN");
        writer.Int(++counter);
        writer.Key("event");
        writer.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
        writer.Key("details");
        details.Accept(writer);
        writer.EndObject();
        deliveries.push(ReferenceDelivery{true, std::string(name),
                                          std::string(buffer.GetString(), buffer.GetSize())});
    }

    std::atomic<int> counter{0};
    std::unordered_map<std::string, Handler> table;
    Arrivals arrivals;
    std::mutex listenerMutex;
    std::vector<std::unique_ptr<ReferenceListener>> listeners;
    CvQueue<std::string> commands;
    CvQueue<ReferenceDelivery> deliveries;
    std::thread worker;
    std::thread pump;
};

// --- figures -------------------------------------------------------------------------

std::map<std::string, double>& figures() {
    static std::map<std::string, double> all;
    return all;
}

template <typename Pipeline>
void latency(benchmark::State& state, const char* name) {
    Pipeline pipeline(1);
    const auto& texts = commandTexts();
    std::vector<double> trips;
    size_t i = 0;
    long arrived = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        pipeline.send(texts[i++ % texts.size()]);
        pipeline.arrivals.waitFor(++arrived);
        trips.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    lastTexts()[std::string(name) + "_response"] = pipeline.arrivals.last();
    std::sort(trips.begin(), trips.end());
    const double median = trips.empty() ? 0 : trips[trips.size() / 2];
    state.counters["median_us"] = median;
    figures()[std::string(name) + "_latency_us"] = median;
}

template <typename Pipeline>
void throughput(benchmark::State& state, const char* name) {
    const auto& texts = commandTexts();
    double best = 0;
    for (auto _ : state) {
        Pipeline pipeline(1);
        const auto start = Clock::now();
        for (const std::string& text : texts) pipeline.send(text);
        pipeline.arrivals.waitFor(static_cast<long>(texts.size()));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        lastTexts()[std::string(name) + "_response"] = pipeline.arrivals.last();
        best = std::max(best, static_cast<double>(texts.size()) / seconds);
    }
    state.counters["commands_per_s"] = best;
    figures()[std::string(name) + "_commands_per_s"] = best;
}

template <typename Pipeline>
void events(benchmark::State& state, const char* name) {
    const int listeners = static_cast<int>(state.range(0));
    double best = 0;
    for (auto _ : state) {
        Pipeline pipeline(listeners);
        const auto start = Clock::now();
        for (int i = 0; i < kEvents; ++i) pipeline.event(i);
        pipeline.arrivals.waitFor(static_cast<long>(kEvents) * listeners);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        lastTexts()[std::string(name) + "_event"] = pipeline.arrivals.last();
        best = std::max(best, kEvents / seconds);
    }
    state.counters["events_per_s"] = best;
    figures()[std::string(name) + "_events_per_s_" + std::to_string(listeners)] = best;
}

void BM_RoundTripLatency_Ours(benchmark::State& s) {
    latency<OurPipeline>(s, "ours");
}
void BM_RoundTripLatency_Reference(benchmark::State& s) {
    latency<ReferencePipeline>(s, "ref");
}
void BM_Throughput_Ours(benchmark::State& s) {
    throughput<OurPipeline>(s, "ours");
}
void BM_Throughput_Reference(benchmark::State& s) {
    throughput<ReferencePipeline>(s, "ref");
}
void BM_Events_Ours(benchmark::State& s) {
    events<OurPipeline>(s, "ours");
}
void BM_Events_Reference(benchmark::State& s) {
    events<ReferencePipeline>(s, "ref");
}

BENCHMARK(BM_RoundTripLatency_Ours)->Iterations(3000)->UseRealTime();
BENCHMARK(BM_RoundTripLatency_Reference)->Iterations(3000)->UseRealTime();
BENCHMARK(BM_Throughput_Ours)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Throughput_Reference)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Events_Ours)->Arg(1)->Arg(4)->Iterations(5)->UseRealTime();
BENCHMARK(BM_Events_Reference)->Arg(1)->Arg(4)->Iterations(5)->UseRealTime();

// False, with both texts printed, when the two sides delivered different
// last texts of a workload (or one of them none); true when one side did not
// run it.
bool sameTexts(const char* workload) {
    auto& t = lastTexts();
    const std::string ours = std::string("ours_") + workload;
    const std::string ref = std::string("ref_") + workload;
    if (!t.count(ours) || !t.count(ref)) return true;  // not run on both sides
    if (t[ours] == t[ref] && !t[ours].empty()) return true;
    std::printf("  UNEQUAL WORK: the last %s texts differ\n    ours: %s\n    ref:  %s\n", workload,
                t[ours].c_str(), t[ref].c_str());
    return false;
}

bool summary() {
    auto& f = figures();
    auto ratio = [&](const std::string& ours, const std::string& ref) {
        return f.count(ours) && f.count(ref) && f[ref] > 0 ? f[ours] / f[ref] : 0.0;
    };
    std::printf("\nchannel against the reference pipeline (goal)\n");
    std::printf("  round trip median   %8.1f us vs %8.1f us  ratio %.2f (<= 1.5)\n",
                f["ours_latency_us"], f["ref_latency_us"],
                ratio("ours_latency_us", "ref_latency_us"));
    std::printf("  commands per second %8.0f    vs %8.0f     ratio %.2f (>= 0.7)\n",
                f["ours_commands_per_s"], f["ref_commands_per_s"],
                ratio("ours_commands_per_s", "ref_commands_per_s"));
    for (int listeners : {1, 4}) {
        const std::string ours = "ours_events_per_s_" + std::to_string(listeners);
        const std::string ref = "ref_events_per_s_" + std::to_string(listeners);
        std::printf("  events per second, %d listener(s) %8.0f vs %8.0f ratio %.2f (>= 0.7)\n",
                    listeners, f[ours], f[ref], ratio(ours, ref));
    }
    const bool responses = sameTexts("response");
    const bool events = sameTexts("event");
    return responses && events;
}

bool equalWork = true;

}  // namespace

int main(int argc, char** argv) {
    const int status = runBenchmarksWithSummary(argc, argv, {}, [] { equalWork = summary(); });
    return status != 0 ? status : (equalWork ? 0 : 1);
}

// Fuzz target of the JSON channel's one entry: the first byte picks the
// channel state (the test hook setState), the rest goes to processCommand as
// it stands, on a channel with one worker and its application facade and
// core, constructed but not started (the process's XDG folders point at a
// scratch folder made at the first input and removed at exit).
// Invariants, checked after every input:
// - at most one response per text, and every printed text reads back (our
//   parser and nlohmann-json, which also insists on UTF-8); the only events
//   are the "quitting" notifications of "quit" (the sentinel's own among
//   them) and the mute commands' notifications of the state read back;
// - the response's "appID", "seqN" and "broadcast" follow the envelope: -1,
//   -1, false for a parser error, else the command's own (defaults -1, -1,
//   true; appID and seqN an integer's part of a number, broadcast a literal);
// - no item is left behind: a sentinel "quit" queued after the input is
//   answered after whatever the input caused.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "api/channel/TaveshCoreJSONListener.h"
#include "api/json/TaveshCoreJSON.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

constexpr std::string_view kSentinel =
    R"({"seqN":-77,"command":"quit","params":{},"appData":{"fuzzSentinel":1}})";

void check(bool condition) {
    if (!condition) std::abort();
}

class Recorder : public TaveshCoreJSONListener {
public:
    bool hasAppID(int appID) override { return appID == getAppID(); }
    void eventReceived(const UniStrAbstract& n, const UniStrAbstract& t) override { add(n, t); }
    void responseReceived(const UniStrAbstract& n, const UniStrAbstract& t) override { add(n, t); }

    // Waits for the sentinel's answer; the texts before it.
    std::vector<std::string> untilSentinel() {
        std::unique_lock<std::mutex> lock(mutex_);
        const bool arrived = condition_.wait_for(lock, std::chrono::seconds(10), [&] {
            for (const std::string& text : texts_) {
                if (text.find("\"fuzzSentinel\"") != std::string::npos) return true;
            }
            return false;
        });
        check(arrived);
        std::vector<std::string> before;
        for (const std::string& text : texts_) {
            if (text.find("\"fuzzSentinel\"") != std::string::npos) break;
            before.push_back(text);
        }
        texts_.clear();
        return before;
    }

private:
    void add(const UniStrAbstract&, const UniStrAbstract& text) {
        std::lock_guard<std::mutex> guard(mutex_);
        texts_.emplace_back(text.c_str(), static_cast<size_t>(text.length()));
        condition_.notify_all();
    }
    std::mutex mutex_;
    std::condition_variable condition_;
    std::vector<std::string> texts_;
};

struct Expected {
    int appID = -1;
    int seqN = -1;
    bool broadcast = true;
};

Expected envelopeOf(std::string_view text) {
    Expected e;
    JSON_object object;
    if (!object.fromText(text.data(), static_cast<int>(text.size()))) return e;
    auto number = [&](const char* name, int& out) {
        const JSON_abstract* m = object.getMember(UniStr(name), JSON_abstract::TYPE_PRIMITIVE);
        int value = 0;
        if (m != nullptr && static_cast<const JSON_primitive*>(m)->getInt(value)) out = value;
    };
    number("appID", e.appID);
    number("seqN", e.seqN);
    const JSON_abstract* b = object.getMember(UniStr("broadcast"), JSON_abstract::TYPE_PRIMITIVE);
    bool flag = true;
    if (b != nullptr && static_cast<const JSON_primitive*>(b)->getBool(flag)) e.broadcast = flag;
    return e;
}

// Private XDG folders for the core, made before it and removed at exit.
struct ScratchXdg {
    ScratchXdg() {
        char pattern[] = "/tmp/json-command-fuzz-XXXXXX";
        check(mkdtemp(pattern) != nullptr);
        root = pattern;
        for (const char* kind : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                                 "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "UNI_RESOURCE_DIR"}) {
            const std::string folder = root + "/" + kind;
            std::filesystem::create_directory(folder);
            setenv(kind, folder.c_str(), 1);
        }
        setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + root + "/no-bus").c_str(), 1);
    }
    std::string root;
};

struct Harness {
    Harness() : channel(1, "Tavesh", nullptr) {
        check(channel.getCore() != nullptr);
        recorder = new Recorder;
        channel.registerListener(recorder);
    }
    ~Harness() { recorder->release(); }
    TaveshCoreJSON channel;
    Recorder* recorder;
};

ScratchXdg& scratch() {
    static ScratchXdg* folders = [] {
        auto* made = new ScratchXdg;
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratch().root, ignored);
        });
        return made;
    }();
    return *folders;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    scratch();
    static Harness* harness = new Harness;
    if (size < 1) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (text.find("fuzzSentinel") != std::string_view::npos) return 0;
    const auto state = static_cast<TaveshCoreJSONState>(data[0] % (kTaveshCoreJSONStateCount + 1));
    harness->channel.setState(state);
    harness->channel.processCommand(text.data(), text.size());
    harness->channel.processCommand(kSentinel);
    const std::vector<std::string> texts = harness->recorder->untilSentinel();
    int responses = 0;
    for (const std::string& printed : texts) {
        JSON_object ours;
        check(ours.fromText(printed.data(), static_cast<int>(printed.size())));
        check(nlohmann::json::accept(printed));
        const nlohmann::json value = nlohmann::json::parse(printed);
        check(value.is_object());
        if (value.contains("event")) {
            // The mute commands post the state they read back.
            if (value["event"] == "micMutedNotification" ||
                value["event"] == "speakerMutedNotification") {
                const char* member =
                    value["event"] == "micMutedNotification" ? "micMuted" : "speakerMuted";
                check(value["details"].size() == 1 && value["details"].contains(member) &&
                      value["details"][member].is_boolean());
                continue;
            }
            check(value["event"] == "applicationNotification");
            check(value["details"] == nlohmann::json({{"notification", "quitting"}}));
            continue;
        }
        ++responses;
        check(responses <= 1);
        check(value.contains("result") && value["result"].is_object());
        const bool parserError =
            value["result"].value("error", "") == "ParserError" && value["command"] == "";
        const Expected e = parserError ? Expected{-1, -1, false} : envelopeOf(text);
        check(value["appID"] == e.appID);
        check(value["seqN"] == e.seqN);
        check(value["broadcast"] == e.broadcast);
    }
    check(harness->channel.getWorkerQueueLengths() == std::vector<int>{0});
    return 0;
}

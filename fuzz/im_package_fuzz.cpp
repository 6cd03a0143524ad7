// Fuzz target of the service's instant-message package through the core's
// chat (CoreChat::onServerInstantMessages, which the package dispatch calls
// with the parsed object): any JSON object.
//
// The first byte chooses the user setting: bit 0 set, the texts given to the
// interface are enciphered (here by a marked copy, so that the check can read
// them back). The rest is the body.
// What must hold: no crash or leak; a body whose "event" is not
// "onInstantMsgReceived" posts nothing; otherwise exactly the leading
// elements of "details" that hold every required string member ("sourceUri",
// "destinationUri", "message", "contentType") each post one
// "onInstantMsgReceived" event, in order, holding one message with exactly the
// six members in their order, the texts as the element has them (the
// optional ones empty when missing) and "message" enciphered when asked.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "app/chat/CoreChat.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "app/host/ApplicationChannel.h"
#include "base/logging/UniLogger.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_member.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

constexpr size_t kMaxBodyInput = 64 * 1024;
constexpr const char* kMark = "enciphered:";

class RecordingChannel : public ApplicationChannel {
public:
    bool postEvent(const UniStrAbstract& name, const JSON_object& details) override {
        names.push_back(name.c_str());
        events.push_back(details);
        return true;
    }
    bool postResponse(int, int, bool, const UniStrAbstract&, const JSON_object&,
                      const UniStrAbstract&) override {
        ++responses;
        return true;
    }
    void processCommandObject(const JSON_object&) override {}
    void postNetworkNotification() override {}
    bool getRemotePartyInfo(int, JSON_object&) override { return false; }
    bool addLocalMediaChannelsInfoToJSON(int, JSON_object&) override { return false; }
    UniRef<ArcHandler> getResourceArchive() override { return UniRef<ArcHandler>(); }
    UniRef<OnCallGuiHandler> getOnCallGuiHandler() override { return UniRef<OnCallGuiHandler>(); }

    std::vector<std::string> names;
    std::vector<JSON_object> events;
    int responses = 0;
};

// The facade (and its core) once per process, in scratch XDG folders.
struct Harness {
    Harness() {
        char pattern[] = "/tmp/im-package-fuzz-XXXXXX";
        const char* root = mkdtemp(pattern);
        const std::string base = root != nullptr ? root : "/tmp";
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME",
                                 "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
            const std::string folder = base + "/" + name;
            mkdir(folder.c_str(), 0700);
            setenv(name, folder.c_str(), 1);
        }
        UniLogger::getLogger("TaveshCore")->setLevel(UniLogger::LEVEL_OFF);
        application = new TaveshApplicationJSON(UniStr("Fuzz"), &channel);
    }
    RecordingChannel channel;
    // Kept to the end of the process: the core's stores live as long.
    TaveshApplicationJSON* application = nullptr;
};

Harness& harness() {
    static Harness* made = new Harness;
    return *made;
}

// The member's string, or none.
bool stringOf(const JSON_object& element, const char* name, std::string& out) {
    bool found = false;
    const UniStr value = element.getString(UniStr(name), &found);
    if (found) out = value.c_str();
    return found;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxBodyInput) return 0;
    const bool encrypted = (data[0] & 1) != 0;
    std::string text = fuzz_support::asText(data + 1, size - 1);
    text = text.substr(0, text.find('\0'));
    JSON_object body;
    if (!body.fromString(UniStr(text.c_str()))) return 0;

    Harness& h = harness();
    h.channel.names.clear();
    h.channel.events.clear();
    CoreChatParts parts;
    parts.userSettings = [encrypted] {
        UserSettingsParams settings;
        settings.useInstantMsgEncryption = encrypted;
        return settings;
    };
    parts.encrypt = [](const UniStr& plain) { return UniStr(kMark) + plain; };
    CoreChat chat(h.application, parts, UniLogger::getLogger("TaveshCore"));
    chat.onServerInstantMessages(body);
    FUZZ_CHECK(h.channel.responses == 0);

    bool found = false;
    const bool taken =
        body.getString(UniStr("event"), &found).view() == "onInstantMsgReceived" && found;
    const JSON_array* details = body.getArray(UniStr("details"), &found);
    if (!taken || !found || details == nullptr) {
        FUZZ_CHECK(h.channel.events.empty());
        return 0;
    }
    // The leading complete elements, each with its six texts.
    std::vector<std::vector<std::string>> expected;
    for (int i = 0; i < details->getCount(); ++i) {
        bool isObject = false;
        const JSON_object* element = details->getObject(i, &isObject);
        if (!isObject || element == nullptr) break;
        std::string source, destination, message, contentType, timestamp, sourceName, destName;
        if (!stringOf(*element, "sourceUri", source) ||
            !stringOf(*element, "destinationUri", destination) ||
            !stringOf(*element, "message", message) ||
            !stringOf(*element, "contentType", contentType))
            break;
        stringOf(*element, "timestamp", timestamp);
        stringOf(*element, "sourceDisplayName", sourceName);
        stringOf(*element, "destinationDisplayName", destName);
        expected.push_back({encrypted ? kMark + message : message, timestamp, destination, destName,
                            source, sourceName});
    }
    FUZZ_CHECK(h.channel.events.size() == expected.size());
    static const char* const kNames[] = {"message",        "timestamp",
                                         "destinationUri", "destinationDisplayName",
                                         "sourceUri",      "sourceDisplayName"};
    for (size_t i = 0; i < expected.size(); ++i) {
        FUZZ_CHECK(h.channel.names[i] == "onInstantMsgReceived");
        const JSON_object& event = h.channel.events[i];
        FUZZ_CHECK(event.getCount() == 1);
        const JSON_array* messages = event.getArray(UniStr("messages"), &found);
        FUZZ_CHECK(found && messages != nullptr && messages->getCount() == 1);
        const JSON_object* message = messages->getObject(0, &found);
        FUZZ_CHECK(found && message != nullptr && message->getCount() == 6);
        for (int m = 0; m < 6; ++m) {
            const JSON_member* member = message->getMemberAt(m);
            FUZZ_CHECK(std::string(member->getName().c_str()) == kNames[m]);
            std::string value;
            FUZZ_CHECK(stringOf(*message, kNames[m], value));
            FUZZ_CHECK(value == expected[i][static_cast<size_t>(m)]);
        }
    }
    return 0;
}

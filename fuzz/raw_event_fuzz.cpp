// Fuzz target of the service's own conferencing bodies through their one
// entry (RawConferencingEvents::dispatch, which the facade's onRawEvent
// calls): any body, under the conferencing package or another.
//
// The first byte chooses the package: bit 0 clear, "x-tavesh-conferencing"
// (bit 1 set: in capitals); bit 0 set, "x-tavesh-contacts". The rest is the
// body.
// What must hold: no crash or leak; another package posts nothing; every
// element of the body (the array's elements, or the one object) is, in
// order, an "onRawEvent" event whose details are the element with "event"
// and "details", a response, or nothing; a response never comes from an
// element without "app_id", "seqn", "command" and "result", carries an
// object result and an object appData, and its appID and seqN are the
// element's; the count returned is the number posted.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "app/conference/RawConferencingEvents.h"
#include "app/host/ApplicationChannel.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

constexpr size_t kMaxBodyInput = 64 * 1024;

struct Posted {
    bool isEvent = false;
    std::string name;
    int appId = 0;
    int seqN = 0;
    std::string result;
    std::string appData;
};

class RecordingChannel : public ApplicationChannel {
public:
    bool postEvent(const UniStrAbstract& name, const JSON_object& details) override {
        Posted posted;
        posted.isEvent = true;
        posted.name = name.c_str();
        posted.result = details.toString().c_str();
        all.push_back(posted);
        return true;
    }
    bool postResponse(int appId, int seqN, bool, const UniStrAbstract& command,
                      const JSON_object& result, const UniStrAbstract& appData) override {
        Posted posted;
        posted.name = command.c_str();
        posted.appId = appId;
        posted.seqN = seqN;
        posted.result = result.toString().c_str();
        posted.appData = appData.c_str();
        all.push_back(posted);
        return true;
    }
    void processCommandObject(const JSON_object&) override {}
    void postNetworkNotification() override {}
    bool getRemotePartyInfo(int, JSON_object&) override { return false; }
    bool addLocalMediaChannelsInfoToJSON(int, JSON_object&) override { return false; }
    UniRef<ArcHandler> getResourceArchive() override { return UniRef<ArcHandler>(); }
    UniRef<OnCallGuiHandler> getOnCallGuiHandler() override { return UniRef<OnCallGuiHandler>(); }

    std::vector<Posted> all;
};

// The elements as the entry reads them: an array, else one object alone.
std::vector<JSON_object> elementsOf(const std::string& body) {
    std::vector<JSON_object> elements;
    JSON_array array;
    if (array.fromString(UniStr(body.c_str()))) {
        for (int i = 0; i < array.getCount(); ++i) {
            bool isObject = false;
            const JSON_object* element = array.getObject(i, &isObject);
            // A non-object element can never be posted: keep a placeholder
            // that has none of the members.
            elements.push_back(isObject ? *element : JSON_object());
        }
        return elements;
    }
    JSON_object single;
    if (single.fromString(UniStr(body.c_str()))) elements.push_back(single);
    return elements;
}

bool isObjectText(const std::string& text) {
    JSON_object object;
    return object.fromString(UniStr(text.c_str())) && !text.empty() && text[0] == '{';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > kMaxBodyInput) return 0;
    const bool conferencing = (data[0] & 1) == 0;
    const char* package =
        conferencing ? ((data[0] & 2) != 0 ? "X-TAVESH-CONFERENCING" : "x-tavesh-conferencing")
                     : "x-tavesh-contacts";
    // The body as text: the entry takes a NUL-ended string.
    std::string body = fuzz_support::asText(data + 1, size - 1);
    body = body.substr(0, body.find('\0'));

    RecordingChannel channel;
    const int posted =
        RawConferencingEvents::dispatch(channel, UniStr(package), UniStr(body.c_str()));
    FUZZ_CHECK(posted == static_cast<int>(channel.all.size()));
    if (!conferencing) {
        FUZZ_CHECK(posted == 0);
        return 0;
    }
    // Walk the elements in order beside what was posted.
    const std::vector<JSON_object> elements = elementsOf(body);
    FUZZ_CHECK(channel.all.size() <= elements.size());
    size_t next = 0;
    for (const JSON_object& element : elements) {
        if (next == channel.all.size()) break;
        const Posted& post = channel.all[next];
        const bool isEvent =
            element.hasMember(UniStr("event")) && element.hasMember(UniStr("details"));
        if (isEvent) {
            // An event element is always posted, as itself.
            FUZZ_CHECK(post.isEvent);
            FUZZ_CHECK(post.name == RawConferencingEvents::kRawEventName);
            FUZZ_CHECK(post.result == element.toString().c_str());
            ++next;
            continue;
        }
        const bool complete = element.hasMember(UniStr("app_id")) &&
                              element.hasMember(UniStr("seqn")) &&
                              element.hasMember(UniStr("command")) &&
                              element.hasMember(UniStr("result"), JSON_abstract::TYPE_OBJECT);
        if (!complete) continue;
        // A complete element may still be skipped (an "app_id" that is no
        // number): then the next post belongs to a later element.
        if (post.isEvent || post.name != element.getString(UniStr("command")).c_str()) continue;
        bool seqFound = false;
        const long long seqN = element.getInt64(UniStr("seqn"), &seqFound);
        if (!seqFound || seqN != post.seqN) continue;
        FUZZ_CHECK(isObjectText(post.result));
        FUZZ_CHECK(post.result == element.getObject(UniStr("result"))->toString().c_str());
        FUZZ_CHECK(isObjectText(post.appData));
        // The element's own number: an int as it stands, or decimal digits
        // within an int; anything else the entry skips, so the post belongs
        // to a later element.
        long long wide = 0;
        bool valid = false;
        const JSON_primitive* appIdValue = element.getPrimitive(UniStr("app_id"));
        UniStr appIdText;
        if (appIdValue != nullptr && appIdValue->getInt64(wide)) {
            valid = wide >= INT_MIN && wide <= INT_MAX;
        } else if (appIdValue != nullptr && appIdValue->getString(appIdText)) {
            valid = true;
            for (int i = 0; i < appIdText.length() && valid; ++i) {
                const char c = appIdText.c_str()[i];
                valid = c >= '0' && c <= '9';
                if (valid) wide = wide * 10 + (c - '0');
                if (wide > INT_MAX) valid = false;
            }
        }
        if (!valid) continue;
        FUZZ_CHECK(post.appId == static_cast<int>(wide));
        ++next;
    }
    // Every post was matched to an element that allowed it, and no event
    // element was left out.
    FUZZ_CHECK(next == channel.all.size());
    size_t eventElements = 0, eventPosts = 0;
    for (const JSON_object& element : elements) {
        if (element.hasMember(UniStr("event")) && element.hasMember(UniStr("details")))
            ++eventElements;
    }
    for (const Posted& post : channel.all) eventPosts += post.isEvent ? 1 : 0;
    FUZZ_CHECK(eventElements == eventPosts);
    return 0;
}

/*
 * Turns the body of one conferencing package into posts on an ApplicationChannel. dispatch
 * compares the package name, brings the body into a JSON array and hands its objects to
 * postElement, which posts an event or a command response, or refuses the element. The readers
 * give nullopt for a missing or unusable number, so a response goes out only once its required
 * fields have been read. Nothing is kept between calls.
 */
#include "app/conference/RawConferencingEvents.h"

#include <climits>
#include <optional>

#include "app/host/ApplicationChannel.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace RawConferencingEvents {
namespace {

// "app_id" as a number, or as a text of decimal digits only.
std::optional<int> readAppId(const JSON_object& element) {
    const JSON_primitive* value = element.getPrimitive(UniStr("app_id"));
    if (value == nullptr) return std::nullopt;
    // A number beyond an int names no application either: read wide, it
    // would otherwise come out as some other application's number.
    long long number = 0;
    if (value->getInt64(number)) {
        if (number < INT_MIN || number > INT_MAX) return std::nullopt;
        return static_cast<int>(number);
    }
    UniStr text;
    if (!value->getString(text)) return std::nullopt;
    long long total = 0;
    for (int i = 0; i < text.length(); ++i) {
        const char c = text.c_str()[i];
        if (c < '0' || c > '9') return std::nullopt;
        // Checking the range after each digit keeps total within an int before the next
        // multiplication, so the long long cannot overflow however long the text is. Leading zeros
        // add nothing: "0042" runs 0, 0, 4, 42.
        total = total * 10 + (c - '0');
        // A longer text would wrap round; it names no application.
        if (total > INT_MAX) return std::nullopt;
    }
    return static_cast<int>(total);
}

// There is no fallback to text as in readAppId: what getInt64 does not read gives nullopt.
std::optional<int> readSeqN(const JSON_object& element) {
    const JSON_primitive* value = element.getPrimitive(UniStr("seqn"));
    long long number = 0;
    if (value == nullptr || !value->getInt64(number)) return std::nullopt;
    // Wrapped, it would answer another request.
    if (number < INT_MIN || number > INT_MAX) return std::nullopt;
    return static_cast<int>(number);
}

// True when the element was posted.
bool postElement(ApplicationChannel& channel, const JSON_object& element) {
    // Presence alone decides, ahead of the response fields: an element with both members goes out
    // as an event even if it also carries app_id and seqn.
    if (element.hasMember(UniStr("event")) && element.hasMember(UniStr("details"))) {
        channel.postEvent(UniStr(kRawEventName), element);
        return true;
    }
    const std::optional<int> appId = readAppId(element);
    if (!appId) return false;
    const std::optional<int> seqN = readSeqN(element);
    if (!seqN) return false;
    const JSON_primitive* command = element.getPrimitive(UniStr("command"));
    UniStr commandName;
    if (command == nullptr || !command->getString(commandName)) return false;
    bool hasResult = false;
    const JSON_object* result = element.getObject(UniStr("result"), &hasResult);
    if (!hasResult) return false;
    bool hasBroadcast = false;
    const bool broadcast = element.getBool(UniStr("broadcast"), &hasBroadcast);
    bool hasAppData = false;
    const JSON_object* appData = element.getObject(UniStr("appData"), &hasAppData);
    channel.postResponse(*appId, *seqN, hasBroadcast && broadcast, commandName, *result,
                         hasAppData ? appData->toString() : UniStr("{}"));
    return true;
}

}  // namespace

int dispatch(ApplicationChannel& channel, const UniStrAbstract& eventType,
             const UniStrAbstract& body) {
    if (!eventType.equalsIgnoreCase(kEventPackage)) return 0;
    JSON_array elements;
    if (!elements.fromString(body)) {
        JSON_object single;
        // A lone object is wrapped so that one loop serves both forms of body.
        if (single.fromString(body)) elements.add(single);
    }
    int posted = 0;
    for (int i = 0; i < elements.getCount(); ++i) {
        bool isObject = false;
        const JSON_object* element = elements.getObject(i, &isObject);
        // isObject comes first because element may be dereferenced only then. A refused element
        // does not end the loop.
        if (isObject && postElement(channel, *element)) ++posted;
    }
    return posted;
}

}  // namespace RawConferencingEvents

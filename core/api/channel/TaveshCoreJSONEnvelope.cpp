#include "api/channel/TaveshCoreJSONEnvelope.h"

#include "api/channel/JsonLogMasking.h"
#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

using TaveshCoreJSONEnvelope::ChannelError;

struct ErrorRow {
    ChannelError error;
    const char* name;
    const char* reason;
};

constexpr ErrorRow kErrors[] = {
    {ChannelError::NONE, "", ""},
    {ChannelError::PARSER_ERROR, "ParserError", "Ignoring garbled command."},
    {ChannelError::MISSING_COMMAND, "MissingCommand", "Missing mandatory \"command\""},
    {ChannelError::INVALID_COMMAND, "InvalidCommand", "Wrong value of mandatory \"command\""},
    {ChannelError::MISSING_PARAMS, "MissingParams", "Missing mandatory \"params\""},
    {ChannelError::STATE_REFUSED, "", "Cannot process command."},
    {ChannelError::NO_WORKERS, "NoWorkers", "No available workers found"},
    {ChannelError::WORKER_FAILED, "WorkerFailed", "Cannot enqueue command to worker."},
};

const ErrorRow& rowOf(ChannelError error) {
    for (const ErrorRow& row : kErrors) {
        if (row.error == error) return row;
    }
    return kErrors[0];
}

// The primitive member of that name, or null when absent or a container.
const JSON_primitive* primitiveMember(const JSON_object& object, const char* name) {
    return static_cast<const JSON_primitive*>(
        object.getMember(UniStr(name), JSON_abstract::TYPE_PRIMITIVE));
}

void readNumber(const JSON_object& object, const char* name, int& value, UniLogger* logger) {
    const JSON_primitive* member = primitiveMember(object, name);
    if (member == nullptr) return;
    int read = 0;
    if (member->getInt(read)) {
        value = read;
        return;
    }
    logger->warn("Wrong value of \"%s\" = <%s>, using default.", name,
                 JsonLogMasking::masked(member->textView()).c_str());
}

void readFlag(const JSON_object& object, const char* name, bool& value, UniLogger* logger) {
    const JSON_primitive* member = primitiveMember(object, name);
    if (member == nullptr) return;
    bool read = false;
    if (member->getBool(read)) {
        value = read;
        return;
    }
    logger->warn("Wrong value of \"%s\" = <%s>, using default.", name,
                 JsonLogMasking::masked(member->textView()).c_str());
}

// Length of the well-formed UTF-8 sequence at p (at most left bytes), or 0.
int wellFormedLength(const unsigned char* p, int left) {
    const unsigned char lead = p[0];
    if (lead < 0x80) return 1;
    int length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (left < length) return 0;
    if (p[1] < low || p[1] > high) return 0;
    for (int i = 2; i < length; ++i) {
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    }
    return length;
}

// True when a byte of the text must be escaped in a JSON string (what
// JSON_abstract::escape changes): most names and values need nothing.
bool needsEscape(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || c == '"' || c == '\\' || c == '/') return true;
    }
    return false;
}

bool isAscii(std::string_view text) {
    unsigned char seen = 0;
    for (const char c : text) seen |= static_cast<unsigned char>(c);
    return seen < 0x80;
}

// The fixed parts of the envelopes with room for their numbers and quotes:
// what the printers reserve beyond the names and objects they print.
constexpr int kResponseFrame = 96;
constexpr int kEventFrame = 48;

// Hands a built text over to a value string without copying it.
class TakenText : public UniStr {
public:
    explicit TakenText(UniStrBuf& built) { takeFrom(built); }
};

// A printed envelope built in one buffer sized beforehand (an escaped text
// may still make it grow).
class PrintedText {
public:
    explicit PrintedText(int expectedLength) { buffer_.reserve(expectedLength); }
    void add(const char* text) { buffer_.append(text); }
    void add(int number) { buffer_.append(number); }
    void add(const JSON_object& object) { object.appendTo(buffer_); }
    // The text as a JSON string, quotes included.
    void addString(const UniStrAbstract& text) {
        buffer_.append('"');
        if (needsEscape(text.view())) {
            buffer_.append(JSON_abstract::escape(text));
        } else {
            buffer_.append(text);
        }
        buffer_.append('"');
    }
    UniStr finish() {
        UniStr text = TakenText(buffer_);
        TaveshCoreJSONEnvelope::makeWellFormedUtf8(text);
        return text;
    }

private:
    UniStrBuf buffer_;
};

}  // namespace

namespace TaveshCoreJSONEnvelope {

const char* errorName(ChannelError error) {
    return rowOf(error).name;
}

const char* errorReason(ChannelError error) {
    return rowOf(error).reason;
}

ChannelError readCommand(const JSON_object& object, UniLogger* logger, Command& out) {
    readNumber(object, "appID", out.appID, logger);
    readNumber(object, "seqN", out.seqN, logger);
    readFlag(object, "broadcast", out.broadcast, logger);
    const JSON_primitive* command = primitiveMember(object, "command");
    if (command == nullptr) return ChannelError::MISSING_COMMAND;
    if (!command->getString(out.name)) return ChannelError::INVALID_COMMAND;
    if (logger->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
        const UniStr printed = object.toString();
        logger->debug("CMD \"%s\": %s", out.name.c_str(),
                      JsonLogMasking::masked(printed.view()).c_str());
    }
    bool found = false;
    const JSON_object* params = object.getObject(UniStr("params"), &found);
    if (!found) return ChannelError::MISSING_PARAMS;
    out.params = params->toString();
    const JSON_object* appData = object.getObject(UniStr("appData"), &found);
    if (found) out.appData = appData->toString();
    return ChannelError::NONE;
}

UniStr responseCommandName(ChannelError error, const UniStrAbstract& name) {
    switch (error) {
        case ChannelError::PARSER_ERROR:
            return UniStr();
        case ChannelError::MISSING_COMMAND:
        case ChannelError::INVALID_COMMAND:
            return UniStr("UnknownCommand");
        default:
            return UniStr(name);
    }
}

void appendJsonString(UniStr& out, const UniStrAbstract& text) {
    out += '"';
    if (needsEscape(text.view())) {
        out += JSON_abstract::escape(text);
    } else {
        out += text;
    }
    out += '"';
}

void makeWellFormedUtf8(UniStr& text) {
    if (isAscii(text.view())) return;
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text.c_str());
    const int length = text.length();
    int i = 0;
    while (i < length) {
        const int n = wellFormedLength(bytes + i, length - i);
        if (n == 0) break;
        i += n;
    }
    if (i == length) return;
    UniStr fixed(text.c_str(), i);
    while (i < length) {
        const int n = wellFormedLength(bytes + i, length - i);
        if (n == 0) {
            fixed += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        fixed += UniStr(text.c_str() + i, n);
        i += n;
    }
    text = std::move(fixed);
}

UniStr printResponse(int appID, int seqN, bool broadcast, const UniStrAbstract& command,
                     const JSON_object& result, const UniStrAbstract& appData) {
    JSON_object parsedAppData;
    const bool appDataIsObject = !appData.isEmpty() && parsedAppData.fromString(appData);
    PrintedText out(kResponseFrame + command.length() + result.getTextLength() +
                    (appDataIsObject ? parsedAppData.getTextLength() : appData.length()));
    out.add("{\"appID\":");
    out.add(appID);
    out.add(",\"seqN\":");
    out.add(seqN);
    out.add(broadcast ? ",\"broadcast\":true,\"command\":" : ",\"broadcast\":false,\"command\":");
    out.addString(command);
    out.add(",\"result\":");
    out.add(result);
    if (!appData.isEmpty()) {
        out.add(",\"appData\":");
        if (appDataIsObject) {
            out.add(parsedAppData);
        } else {
            out.addString(appData);
        }
    }
    out.add("}");
    return out.finish();
}

UniStr printEvent(int seqN, const UniStrAbstract& eventName, const JSON_object& details) {
    PrintedText out(kEventFrame + eventName.length() + details.getTextLength());
    out.add("{\"seqN\":");
    out.add(seqN);
    out.add(",\"event\":");
    out.addString(eventName);
    out.add(",\"details\":");
    out.add(details);
    out.add("}");
    return out.finish();
}

}  // namespace TaveshCoreJSONEnvelope

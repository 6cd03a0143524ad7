#include "sip/manager/SIPServerMessage.h"

#include "base/text/UniStrBuf.h"

namespace {

// The part [from, to) of the text without blanks at either end.
UniStr trimmedPart(const UniStrAbstract& text, int from, int to) {
    while (from < to && text[from] == ' ') ++from;
    while (to > from && text[to - 1] == ' ') --to;
    return UniStr(text, from, to - from);
}

}  // namespace

SIPServerMessage SIPServerMessage::parse(const UniStrAbstract& body) {
    SIPServerMessage message;
    const int length = body.length() < kMaxBodyBytes ? body.length() : kMaxBodyBytes;
    int start = 0;
    while (start < length) {
        int end = start;
        while (end < length && body[end] != '\r' && body[end] != '\n') ++end;
        int equals = start;
        while (equals < end && body[equals] != '=') ++equals;
        if (end > start) {
            UniStr key = trimmedPart(body, start, equals);
            UniStr value = equals < end ? trimmedPart(body, equals + 1, end) : UniStr();
            if (!key.isEmpty()) {
                bool replaced = false;
                for (auto& pair : message.pairs_) {
                    if (pair.first == key) {
                        pair.second = value;
                        replaced = true;
                        break;
                    }
                }
                if (!replaced) message.pairs_.emplace_back(std::move(key), std::move(value));
            }
        }
        start = end + 1;
    }
    return message;
}

UniStr SIPServerMessage::getValue(const char* key) const {
    for (const auto& pair : pairs_) {
        if (pair.first.equals(key)) return pair.second;
    }
    return UniStr();
}

UniStr SIPServerMessage::toLogText() const {
    UniStrBuf text;
    for (size_t i = 0; i < pairs_.size(); ++i) {
        if (i > 0) text.append("; ");
        text.append(pairs_[i].first);
        text.append("=");
        text.append(pairs_[i].second);
    }
    return UniStr(text);
}

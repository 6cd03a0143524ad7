#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "sip/api/SIPMessageListener.h"

namespace sent_messages {

// The texts of the messages an endpoint sends.
class SentMessages : public SIPMessageListener {
public:
    void onSIPMessage(const SIPTracedMessage& traced) override {
        if (traced.direction != SIPTracedMessage::Direction::SENT) return;
        std::lock_guard<std::mutex> guard(mutex_);
        texts_.emplace_back(traced.text);
    }
    // The first message sent that begins with start, or "".
    std::string first(const std::string& start) const {
        std::lock_guard<std::mutex> guard(mutex_);
        for (const std::string& text : texts_)
            if (text.rfind(start, 0) == 0) return text;
        return "";
    }
    void clear() {
        std::lock_guard<std::mutex> guard(mutex_);
        texts_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> texts_;
};

}  // namespace sent_messages

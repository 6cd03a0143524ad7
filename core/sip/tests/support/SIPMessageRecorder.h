#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "sip/api/SIPMessageListener.h"
#include "sip/message/SIPMessage.h"

namespace sip_test {

// A SIP message listener that keeps a copy of what it was told of each
// message, for the tests of the manager and of the endpoints that own one.
class SIPMessageRecorder : public SIPMessageListener {
public:
    struct Seen {
        bool sent = false;
        std::string transport;
        int localPort = 0;
        std::string remote;  // "127.0.0.1:5060"
        std::string text;
        int code = 0;  // the parsed message's method bit or status code
    };

    void onSIPMessage(const SIPTracedMessage& traced) override {
        Seen seen;
        seen.sent = traced.direction == SIPTracedMessage::Direction::SENT;
        seen.transport = traced.transport;
        seen.localPort = traced.local.getPort();
        seen.remote = traced.remote.toString().c_str();
        seen.text = std::string(traced.text);
        seen.code =
            traced.message.isRequest() ? traced.message.getMethod() : traced.message.getCode();
        std::lock_guard<std::mutex> guard(mutex_);
        seen_.push_back(seen);
    }

    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> guard(mutex_);
        return seen_;
    }
    size_t count() {
        std::lock_guard<std::mutex> guard(mutex_);
        return seen_.size();
    }

private:
    std::mutex mutex_;
    std::vector<Seen> seen_;
};

}  // namespace sip_test

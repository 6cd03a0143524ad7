#pragma once

// What the dialog tests share: a call with a thread of its own (received
// messages, transaction and dialog timer events and the test's own steps run
// there, as on a call-control call thread), a scripted SIP peer on a UDP
// socket of 127.0.0.1, and the texts such a peer sends.

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "SIPManagerFakes.h"
#include "SipTestSupport.h"
#include "sip/api/SIPRemoteEndpoint.h"
#include "sip/header/SIPHeaderField.h"
#include "sip/manager/SIPManager.h"
#include "sip/manager/SIPRequestAuthenticator.h"
#include "sip/message/SIPRequest.h"
#include "sip/message/SIPResponse.h"
#include "sip/transaction/SIPTransaction.h"
#include "support/SIPUdpPeer.h"

namespace sip_dialog_test {

using sip_manager_test::FakeCall;

// A call whose queued work runs on its own thread, in order. The state
// changes it is told are kept under a lock so the test thread can read them.
class ThreadedCall : public FakeCall {
public:
    struct Change {
        int state;
        int mode;
        std::string text;
    };

    // Its audio medium accepts offers unless a test says otherwise.
    explicit ThreadedCall(SIPManager* manager) : manager_(manager) {
        mediaAccepted = 1 << MEDIUM_AUDIO;
        thread_ = std::thread([this] { loop(); });
    }
    ~ThreadedCall() override { stop(); }

    // Ends the thread; queued work is dropped (its references released).
    void stop() {
        {
            std::lock_guard<std::mutex> guard(queueLock_);
            if (stopping_) return;
            stopping_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
        std::deque<Work> left;
        {
            std::lock_guard<std::mutex> guard(queueLock_);
            left.swap(queue_);
        }
        for (Work& work : left) {
            if (work.drop) work.drop();
        }
    }

    // Runs a step on the call's thread and waits for it.
    void run(const std::function<void()>& step) {
        std::promise<void> done;
        push({[&] {
                  step();
                  done.set_value();
              },
              nullptr});
        done.get_future().wait();
    }

    // Queues a step for the call's thread, as call control queues its own
    // work from inside a step.
    void post(std::function<void()> step) { push({std::move(step), nullptr}); }

    int getCallState() override { return callState_.load(); }
    void handle_stateChanged(int newState, int mode, const UniStr& text) override {
        std::lock_guard<std::mutex> guard(changeLock_);
        changes_.push_back({newState, mode, text.c_str()});
        callState_.store(newState);
    }
    void postNewSIPMessage(SIPMessage* message) override {
        message->addRef();
        push({[this, message] {
                  if (message->isRequest()) {
                      manager_->onIncomingRequest(static_cast<SIPRequest*>(message));
                  } else {
                      manager_->onIncomingResponse(static_cast<SIPResponse*>(message));
                  }
                  message->release();
              },
              [message] { message->release(); }});
    }
    void postTransactionEvent(SIPTransaction* transaction, EvEvent* event) override {
        transaction->addRef();
        event->addRef();
        push({[transaction, event] {
                  transaction->onTimerEvent(event);
                  transaction->release();
                  event->release();
              },
              [transaction, event] {
                  transaction->release();
                  event->release();
              }});
    }
    void postDialogEvent(SIPManagedDialog* dialog, EvEvent* event) override {
        dialog->addRef();
        event->addRef();
        push({[dialog, event] {
                  dialog->onResendTimer(event);
                  dialog->release();
                  event->release();
              },
              [dialog, event] {
                  dialog->release();
                  event->release();
              }});
    }
    void processRemoteDescription(SDPDescSession*, int flags) override {
        std::lock_guard<std::mutex> guard(changeLock_);
        sdpFlags_.push_back(flags);
        remoteDescriptions_.fetch_add(1);
    }
    int getRemoteOfferAnswerCount() override { return remoteDescriptions_.load(); }
    // The dialog binding of call control (reference kept until cleared).
    void setSIPDialog(SIPManagedDialog* dialog) override {
        std::lock_guard<std::mutex> guard(changeLock_);
        dialog_ = UniRef<SIPManagedDialog>(dialog);
    }
    void clearSIPDialog() override {
        UniRef<SIPManagedDialog> old;
        std::lock_guard<std::mutex> guard(changeLock_);
        old = std::move(dialog_);
    }
    UniRef<SIPManagedDialog> getDialog() override {
        std::lock_guard<std::mutex> guard(changeLock_);
        return dialog_;
    }
    // As call control does: the new INVITE is accepted on the call's thread.
    void postNewSIPInvite(SIPMessage* invite) override {
        invite->addRef();
        push({[this, invite] {
                  manager_->acceptInvite(invite, this);
                  invite->release();
                  invites_.fetch_add(1);
              },
              [invite] { invite->release(); }});
    }
    int acceptedInvites() const { return invites_.load(); }
    void setRemoteEndpoint(SIPRemoteEndpoint* endpoint) override {
        std::lock_guard<std::mutex> guard(changeLock_);
        remoteEndpoint_ = UniRef<SIPRemoteEndpoint>(endpoint);
    }
    UniRef<SIPRemoteEndpoint> getRemoteEndpoint() override {
        std::lock_guard<std::mutex> guard(changeLock_);
        return remoteEndpoint_;
    }

    std::vector<Change> changes() {
        std::lock_guard<std::mutex> guard(changeLock_);
        return changes_;
    }
    std::vector<int> sdpFlags() {
        std::lock_guard<std::mutex> guard(changeLock_);
        return sdpFlags_;
    }
    // Whether the call was told the state with the mode (-1: any mode).
    bool wasTold(int state, int mode = -1) {
        for (const Change& change : changes()) {
            if (change.state == state && (mode < 0 || change.mode == mode)) return true;
        }
        return false;
    }

private:
    struct Work {
        std::function<void()> run;
        std::function<void()> drop;
    };

    void push(Work work) {
        {
            std::lock_guard<std::mutex> guard(queueLock_);
            if (!stopping_) {
                queue_.push_back(std::move(work));
                wake_.notify_one();
                return;
            }
        }
        if (work.drop) work.drop();
    }

    void loop() {
        for (;;) {
            Work work;
            {
                std::unique_lock<std::mutex> lock(queueLock_);
                wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
                if (stopping_) return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work.run();
        }
    }

    SIPManager* manager_;
    std::mutex queueLock_;
    std::condition_variable wake_;
    std::deque<Work> queue_;
    bool stopping_ = false;
    std::thread thread_;
    std::atomic<int> callState_{3};
    std::mutex changeLock_;
    std::vector<Change> changes_;
    std::vector<int> sdpFlags_;
    std::atomic<int> remoteDescriptions_{0};
    std::atomic<int> invites_{0};
    UniRef<SIPManagedDialog> dialog_;
    UniRef<SIPRemoteEndpoint> remoteEndpoint_;
};

// A remote endpoint of the built-in registrar.
class FakeRemoteEndpoint : public ReferencedObject, public SIPRemoteEndpoint {
public:
    SIP_FAKE_COUNTED
    FakeRemoteEndpoint(const char* contact, bool digest) : contact_(contact), digest_(digest) {}
    int getConnectionId() override { return -1; }
    bool requiresNoAuthentication() override { return !digest_; }
    UniStr getRegistrationCallId() override { return UniStr("reg-1"); }
    URI getToURI() override { return URI(contact_, "sip"); }
    UniStr getContact() override { return contact_; }

private:
    UniStr contact_;
    bool digest_;
};

// Answers every request with a fixed verdict; a 401 carries a challenge.
class FixedAuthenticator : public SIPRequestAuthenticator {
public:
    explicit FixedAuthenticator(int verdict) : verdict_(verdict) {}
    int authenticateRequest(SIPRemoteEndpoint*, SIPMessage*,
                            std::vector<UniRef<UniHeaderField>>& challenge) override {
        asked.fetch_add(1);
        if (verdict_ == 401) {
            auto* field = new SIPHeaderField(SIPHeaderField::KIND_WWW_AUTHENTICATE);
            field->setValueText(UniStr("Digest realm=\"SIP Registrar\", nonce=\"n1\""));
            challenge.push_back(UniRef<UniHeaderField>::adopt(field));
        }
        return verdict_;
    }
    std::atomic<int> asked{0};

private:
    int verdict_;
};

// A SIP peer on a UDP socket of 127.0.0.1 that the test scripts: it reads
// what arrives as SIP messages.
class UdpPeer : public sip_test::UdpPeer {
public:
    void send(const std::string& text, int toPort) { sip_test::UdpPeer::send(toPort, text); }

    // The next message the predicate accepts within the time; the others
    // that arrive on the way are kept in skipped(). Null on time-out.
    UniRef<SIPMessage> next(const std::function<bool(SIPMessage*)>& accept, int timeoutMs = 4000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  end - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) return UniRef<SIPMessage>();
            pollfd waiting{fd(), POLLIN, 0};
            if (poll(&waiting, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[65536];
            const ssize_t got = recv(fd(), buffer, sizeof(buffer), 0);
            if (got <= 0) continue;
            const std::string text(buffer, static_cast<size_t>(got));
            UniRef<SIPMessage> message = sip_test::parseMessage(text);
            if (accept(message.get())) {
                lastText_ = text;
                return message;
            }
            skipped_.push_back(text);
        }
    }
    UniRef<SIPMessage> nextRequest(const char* method, int timeoutMs = 4000) {
        return next(
            [method](SIPMessage* m) { return m->isRequest() && m->getMethodName().equals(method); },
            timeoutMs);
    }
    UniRef<SIPMessage> nextResponse(int code, const char* method, int timeoutMs = 4000) {
        const int bit = SIPMessage::methodFromName(method);
        return next(
            [code, bit](SIPMessage* m) {
                return !m->isRequest() && m->getCode() == code && m->getMethod() == bit;
            },
            timeoutMs);
    }
    const std::string& lastText() const { return lastText_; }
    const std::vector<std::string>& skipped() const { return skipped_; }

private:
    std::string lastText_;
    std::vector<std::string> skipped_;
};

// The calls that a test's endpoint created, with the dialogs they were given.
// endAll() ends them as call control ends its calls before the manager shuts
// down (the manager's shutdown waits for every dialog to end).
class CreatedCalls {
public:
    void add(const UniRef<ThreadedCall>& call, SIPManagedDialog* dialog = nullptr) {
        std::lock_guard<std::mutex> guard(lock_);
        calls_.push_back(call);
        if (dialog) dialogs_.push_back(UniRef<SIPManagedDialog>(dialog));
    }
    std::vector<UniRef<ThreadedCall>> all() const {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_;
    }
    int count() const {
        std::lock_guard<std::mutex> guard(lock_);
        return static_cast<int>(calls_.size());
    }
    UniRef<ThreadedCall> last() const {
        std::lock_guard<std::mutex> guard(lock_);
        return calls_.empty() ? UniRef<ThreadedCall>() : calls_.back();
    }
    void endAll() {
        for (const UniRef<ThreadedCall>& call : all()) {
            call->run([&] {
                if (UniRef<SIPManagedDialog> dialog = call->getDialog()) {
                    dialog->terminate(SIPManagedDialog::CAUSE_CALL_DESTROYED, 0);
                }
            });
            call->stop();
            call->clearSIPDialog();
        }
        std::vector<UniRef<SIPManagedDialog>> dialogs;
        {
            std::lock_guard<std::mutex> guard(lock_);
            dialogs.swap(dialogs_);
        }
        for (const UniRef<SIPManagedDialog>& dialog : dialogs) {
            dialog->terminate(SIPManagedDialog::CAUSE_CALL_DESTROYED, 0);
        }
    }

private:
    mutable std::mutex lock_;
    std::vector<UniRef<ThreadedCall>> calls_;
    std::vector<UniRef<SIPManagedDialog>> dialogs_;
};

// A small audio offer.
inline std::string sdpOffer() {
    return sip_test::crlf({"v=0", "o=bob 1 1 IN IP4 127.0.0.1", "s=-", "c=IN IP4 127.0.0.1",
                           "t=0 0", "m=audio 40000 RTP/AVP 0", "a=rtpmap:0 PCMU/8000"});
}

// What the peer "bob" at 127.0.0.1:peerPort sends to "alice" at
// 127.0.0.1:port in one dialog: the fields that change are given, the rest
// follows the dialog.
struct PeerDialog {
    int port = 0;
    int peerPort = 0;
    std::string callId = "dlg-1";
    std::string fromTag = "b1";
    std::string toTag;  // ours, once a response told it

    std::string request(const std::string& method, int cseq, const std::string& branch,
                        const std::string& extra = "", const std::string& body = "",
                        const std::string& cseqMethod = "") const {
        const std::string self = "127.0.0.1:" + std::to_string(peerPort);
        std::string text = method + " sip:alice@127.0.0.1:" + std::to_string(port) + " SIP/2.0\r\n";
        text += "Via: SIP/2.0/UDP " + self + ";branch=z9hG4bK-" + branch + ";rport\r\n";
        text += "From: <sip:bob@127.0.0.1>;tag=" + fromTag + "\r\n";
        text += "To: <sip:alice@127.0.0.1:" + std::to_string(port) + ">";
        if (!toTag.empty()) text += ";tag=" + toTag;
        text += "\r\nCall-ID: " + callId + "\r\n";
        text += "CSeq: " + std::to_string(cseq) + " " + (cseqMethod.empty() ? method : cseqMethod) +
                "\r\n";
        text += "Contact: <sip:bob@" + self + ";transport=udp>\r\nMax-Forwards: 70\r\n";
        text += extra;
        if (!body.empty()) text += "Content-Type: application/sdp\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return text;
    }

    // A response to a request the peer received, copying its Via, From,
    // Call-ID and CSeq, with the peer's tag on To.
    std::string response(SIPMessage* received, int code, const std::string& reason,
                         const std::string& extra = "", const std::string& body = "") const {
        std::string text = "SIP/2.0 " + std::to_string(code) + " " + reason + "\r\n";
        text += "Via: " + sip_test::str(received->getFieldValues(92));
        const UniStr params =
            UniRef<UniHeaderField>::adopt(received->getFieldByType(92, 0))->getParamsText();
        text += sip_test::str(params) + "\r\n";
        text += "From: <" + sip_test::str(received->getFromURI().toString()) +
                ">;tag=" + sip_test::str(received->getFromTag()) + "\r\n";
        text +=
            "To: <" + sip_test::str(received->getToURI().toString()) + ">;tag=" + fromTag + "\r\n";
        text += "Call-ID: " + sip_test::str(received->getCallId()) + "\r\n";
        text += "CSeq: " + std::to_string(received->getCSeqNumber()) + " " +
                sip_test::str(received->getMethodName()) + "\r\n";
        text += "Contact: <sip:bob@127.0.0.1:" + std::to_string(peerPort) + ";transport=udp>\r\n";
        text += extra;
        if (!body.empty()) text += "Content-Type: application/sdp\r\n";
        text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        return text;
    }
};

}  // namespace sip_dialog_test

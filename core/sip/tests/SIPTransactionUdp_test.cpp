// An INVITE client transaction on the runtime's timer thread sending real
// datagrams to a UDP port on 127.0.0.1 that never answers: the first three
// retransmissions leave 0.5, 1.5 and 3.5 s after the request.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "SipTestSupport.h"
#include "base/time/MillisecondClock.h"
#include "sip/message/SIPResponse.h"
#include "sip/transaction/SIPTransaction.h"
#include "sip/transaction/SIPTransactionOwner.h"

namespace {

// Sends every request it is given as a datagram to one port; nothing else
// is expected of it.
class DatagramOwner : public SIPTransactionOwner {
public:
    // Takes the port in host byte order. The socket stays unconnected and unbound; the kernel
    // gives it a local port at the first sendto().
    explicit DatagramOwner(int port) : fd_(socket(AF_INET, SOCK_DGRAM, 0)) {
        target_.sin_family = AF_INET;
        target_.sin_port = htons(static_cast<uint16_t>(port));
        target_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~DatagramOwner() override { close(fd_); }

    // Counted in units of T1, so 64 x 500 ms = 32 s. That is far beyond the 4.5 s the test
    // listens, so the transaction cannot time out in between.
    int getInviteTimeoutCount() override { return 64; }
    int getNonInviteTimeoutCount() override { return 64; }
    // Called from the test thread for the first request and from the timer thread for the repeats.
    // It reports success only if the whole text went out as one datagram. Requests not marked as
    // retransmissions are sent but not counted.
    int trySendRequest(SIPMessage* request) override {
        const UniStr text = request->toString(false);
        const ssize_t sent = sendto(fd_, text.c_str(), static_cast<size_t>(text.length()), 0,
                                    reinterpret_cast<const sockaddr*>(&target_), sizeof(target_));
        if (request->isRetransmission()) ++retransmissions;
        return sent == text.length() ? 0 : -1;
    }
    bool transmitResponse(SIPMessage*, SIPMessage*) override { return false; }
    SIPMessage* createACK(SIPMessage*, SIPMessage*) override { return nullptr; }
    SIPMessage* createCANCEL(SIPMessage*) override { return nullptr; }
    UniRef<SIPResponse> createResponseFor(SIPMessage*, int) override { return nullptr; }
    bool isLoopedRequest(SIPMessage*) override { return false; }
    void onTransactionCompleted(SIPTransaction*) override {}
    void onTransactionTerminated(SIPTransaction*) override {}
    // The timer thread stands in for the call's thread here.
    void postTransactionTimerEvent(SIPTransaction* transaction, EvEvent* event) override {
        transaction->onTimerEvent(event);
    }
    void onTransactionResponse(SIPTransaction*, SIPMessage*, bool) override {}
    int offerRequestToDialog(SIPTransaction*, SIPMessage*, SIPResponse**) override {
        return DIALOG_NONE;
    }
    void answerRequest(SIPTransaction*, SIPMessage*) override {}
    void onInviteTimedOut(SIPTransaction*) override {}
    void onClientTransactionEnded(SIPTransaction*) override {}

    // Atomic because the timer thread increments it while the test thread reads it.
    std::atomic<int> retransmissions{0};

private:
    int fd_;
    sockaddr_in target_{};
};

TEST(SIPTransactionUdpThreads, FirstThreeRetransmissionsReachASilentPort) {
    // The port is bound but never answered from. An unbound port could make the kernel report the
    // datagrams as undeliverable; here they queue up and can be timed on arrival.
    const int silent = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(silent, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in the address is still 0, so the kernel picks a free one, and getsockname() below
    // finds out which.
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length), 0);

    DatagramOwner owner(ntohs(address.sin_port));
    UniRef<SIPMessage> invite = sip_test::parseMessage(sip_test::crlf(
        {"INVITE sip:bob@127.0.0.1 SIP/2.0",
         "Via: SIP/2.0/UDP 127.0.0.1:5060;branch=z9hG4bK-00000000aa-QB",
         "From: <sip:alice@127.0.0.1>;tag=QB0000000001", "To: <sip:bob@127.0.0.1>",
         "Call-ID: QB00000000ab", "CSeq: 1 INVITE", "Max-Forwards: 70", "Content-Length: 0", ""}));
    // The timers start with the construction, shortly before the first request is sent by hand
    // below. Arrival times are measured from that first datagram, so the intervals seen can come
    // out slightly short.
    auto* transaction = new SIPTransaction(&owner, invite.get(), SIPTransaction::ROLE_CLIENT);
    ASSERT_EQ(owner.trySendRequest(invite.get()), 0);  // the creator's first send

    // Arrival times, relative to the first datagram.
    std::vector<int64_t> arrivals;
    int64_t first = 0;
    // Long enough for the third repeat at 3.5 s with its tolerance of 300 ms, and well before the
    // fourth, which would follow at 7.5 s.
    const int64_t deadline = MillisecondClock::monotonicNowMs64() + 4500;
    char buffer[2048];
    while (arrivals.size() < 4) {
        const int64_t left = deadline - MillisecondClock::monotonicNowMs64();
        if (left <= 0) break;
        pollfd readable{silent, POLLIN, 0};
        // A time-out or an interrupted poll() leads back to the top, where the remaining time is
        // worked out again and the deadline ends the loop.
        if (poll(&readable, 1, static_cast<int>(left)) != 1) continue;
        const ssize_t n = recv(silent, buffer, sizeof(buffer), 0);
        ASSERT_GT(n, 0);
        const int64_t now = MillisecondClock::monotonicNowMs64();
        if (arrivals.empty()) first = now;
        arrivals.push_back(now - first);
        EXPECT_EQ(std::string(buffer, 6), "INVITE");
    }
    // Stops the timers while the owner, a local object they call into, still exists, and before
    // the retransmission count is read.
    transaction->deleteTimers();
    EXPECT_EQ(transaction->getState(), SIPTransactionState::CALLING);
    transaction->release();
    close(silent);

    // Has to be fatal, since the loop below indexes arrivals up to 3.
    ASSERT_EQ(arrivals.size(), 4u);
    EXPECT_EQ(owner.retransmissions.load(), 3);
    // T1, 3 T1 and 7 T1 after the request; late by a scheduling slice at most.
    const int64_t expected[] = {0, 500, 1500, 3500};
    for (size_t i = 1; i < 4; ++i) {
        EXPECT_GE(arrivals[i], expected[i] - 20) << "retransmission " << i;
        EXPECT_LE(arrivals[i], expected[i] + 300) << "retransmission " << i;
    }
}

}  // namespace

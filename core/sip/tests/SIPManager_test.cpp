// The SIP manager's settings, addresses, lookups and bookkeeping.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>
#include <thread>

#include "SIPManagerFakes.h"
#include "SipTestSupport.h"
#include "base/logging/UniLogger.h"
#include "base/thread/UniThread.h"
#include "base/time/MillisecondClock.h"
#include "sip/header/SIPMethods.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/ManualClock.h"
#include "testsupport/WaitFor.h"

namespace {

using sip_manager_test::FakeCall;
using sip_manager_test::FakeDialog;
using sip_manager_test::FakeEndpoint;
using sip_manager_test::FakeRegClient;
using sip_manager_test::ManagerFixture;
using sip_test::str;

constexpr const char* kCategory = "libquenbitsip.SIPManager";

TEST(SIPManagerSettings, TimeoutCountsFollowTheConfiguredSeconds) {
    struct Case {
        int seconds;
        int count;
    } cases[] = {{0, 64}, {-3, 64}, {10, 20}, {16, 32}};
    for (const Case& c : cases) {
        FakeEndpoint endpoint;
        endpoint.config.callEstablishmentTimeoutSeconds = c.seconds;
        endpoint.config.nonInviteTimeoutSeconds = c.seconds;
        SIPManager manager(&endpoint);
        EXPECT_EQ(manager.getInviteTimeoutCount(), c.count) << c.seconds;
        EXPECT_EQ(manager.getNonInviteTimeoutCount(), c.count) << c.seconds;
    }
}

TEST(SIPManagerSettings, SignalingPortsDefaultTo5060And5061) {
    FakeEndpoint endpoint;
    SIPManager manager(&endpoint);
    EXPECT_EQ(manager.getSignalingPort(), 5060);
    EXPECT_EQ(manager.getTlsSignalingPort(), 5061);
    endpoint.config.localPort = 6000;
    EXPECT_EQ(manager.getSignalingPort(), 6000);
    EXPECT_EQ(manager.getTlsSignalingPort(), 6001);
}

TEST(SIPManagerSettings, TransportNamesBitsAndPorts) {
    EXPECT_EQ(SIPManager::transportBitFromName(UniStr("tls")), 4);
    EXPECT_EQ(SIPManager::transportBitFromName(UniStr("Udp")), 1);
    EXPECT_EQ(SIPManager::transportBitFromName(UniStr("SCTP")), 8);
    EXPECT_EQ(SIPManager::transportBitFromName(UniStr("ws")), 0);
    EXPECT_STREQ(SIPManager::transportNameFromBit(3), "?");
    EXPECT_STREQ(SIPManager::transportNameFromBit(2), "TCP");
    EXPECT_EQ(SIPManager::defaultPortForTransport(UniStr("tls")), 5061);
    EXPECT_EQ(SIPManager::defaultPortForTransport(UniStr("UDP")), 5060);
    EXPECT_EQ(SIPManager::defaultPortForTransportBit(4), 5061);
    EXPECT_EQ(SIPManager::getSecurityKind(URI("sips:a@b", "sip")), 1);
    EXPECT_EQ(SIPManager::getSecurityKind(URI("sip:a@b;transport=TLS", "sip")), 2);
    EXPECT_EQ(SIPManager::getSecurityKind(URI("sip:a@b", "sip")), 0);
}

TEST(SIPManagerSettings, LocalUriFromAliasRegistrarAndPorts) {
    FakeEndpoint endpoint;
    endpoint.config.alias = "alice@example.org";
    endpoint.config.registrarHost = "registrar.example.org";
    SIPManager manager(&endpoint);
    EXPECT_EQ(str(manager.buildLocalURI(0).toString()), "sip:alice@example.org");
    EXPECT_EQ(str(manager.getAliasUser(false)), "alice");
    EXPECT_EQ(str(manager.getAliasUser(true)), "alice@example.org");

    endpoint.config.alias = "bob";
    EXPECT_EQ(str(manager.buildLocalURI(1).toString()), "sips:bob@registrar.example.org");
    endpoint.config.useRegistrar = false;
    endpoint.config.bindAddress.setFromIPString("127.0.0.1");
    const std::string plain = str(manager.buildLocalURI(0).toString());
    EXPECT_NE(plain.find(":5060"), std::string::npos) << plain;
    const std::string tls = str(manager.buildLocalURI(2).toString());
    EXPECT_NE(tls.find(":5061"), std::string::npos) << tls;
    EXPECT_NE(tls.find("transport=tls"), std::string::npos) << tls;
}

TEST(SIPManagerSettings, RegistrarAndProxyAddresses) {
    FakeEndpoint endpoint;
    endpoint.config.outboundProxyHost = "proxy.example.org";
    SIPManager manager(&endpoint);
    EXPECT_FALSE(manager.registrarUsesTLS());
    EXPECT_EQ(manager.getRegistrarPort(), 5060);
    endpoint.config.registrarOverTLS = true;
    EXPECT_TRUE(manager.registrarUsesTLS());
    EXPECT_EQ(manager.getRegistrarPort(), 5061);
    endpoint.config.outboundProxyPort = 5070;
    EXPECT_EQ(str(manager.buildOutboundProxyURI().toString()), "sip:proxy.example.org:5070");
    endpoint.config.outboundProxyPort = 5060;
    EXPECT_EQ(str(manager.buildOutboundProxyURI().toString()), "sip:proxy.example.org");
}

TEST(SIPManagerSettings, RegistrationStatusAppendsTheCode) {
    FakeEndpoint endpoint;
    SIPManager manager(&endpoint);
    manager.reportRegistrationStatus(nullptr, 4, 0, UniStr("gone"));
    manager.reportRegistrationStatus(nullptr, 4, 408, UniStr("timeout"));
    ASSERT_EQ(endpoint.statuses.size(), 2u);
    EXPECT_EQ(endpoint.statuses[0].second, "gone");
    EXPECT_EQ(endpoint.statuses[1].second, "timeout [Code: 408]");
}

TEST(SIPManagerStart, ServerSocketsFollowTheSwitches) {
    LogCapture log(kCategory, UniLogger::LEVEL_DEBUG);
    FakeEndpoint endpoint;
    endpoint.config.bindAddress.setFromIPString("127.0.0.1");
    endpoint.config.localPort = sip_manager_test::freeSignalingPort();
    endpoint.config.udpServerSocket = true;
    endpoint.config.tlsServerSocket = true;
    endpoint.config.useTLS = false;
    SIPManager manager(&endpoint);
    endpoint.attach(&manager);
    ASSERT_EQ(manager.openSignalingSockets(), 0);
    EXPECT_TRUE(log.has("TLS server socket not needed."));
    EXPECT_TRUE(log.has("TCP server socket not needed."));
    EXPECT_TRUE(log.has("UDP signaling socket bound to 127.0.0.1:"));
    ASSERT_NE(manager.getUdpSocket(), nullptr);
    // Enlarged beyond the system default, so that a burst of requests waits
    // for the reader instead of being dropped (Linux reports twice the size
    // granted, and grants at most net.core.rmem_max).
    int systemMax = SIPManager::kUdpReceiveBufferBytes;
    if (FILE* file = fopen("/proc/sys/net/core/rmem_max", "r")) {
        if (fscanf(file, "%d", &systemMax) != 1) systemMax = SIPManager::kUdpReceiveBufferBytes;
        fclose(file);
    }
    EXPECT_GE(manager.getUdpSocket()->getReceiveBufferSize(),
              2 * std::min(SIPManager::kUdpReceiveBufferBytes, systemMax));
    manager.shutdown();
    endpoint.stopThread();
}

TEST(SIPManagerStart, BindFailureReturnsMinusTwo) {
    const int port = sip_manager_test::freeSignalingPort();
    ManagerFixture first(true, false, false, port);
    ASSERT_EQ(first.start(), 0);
    LogCapture log(kCategory, UniLogger::LEVEL_DEBUG);
    ManagerFixture second(true, false, false, port);
    EXPECT_EQ(second.start(), -2);
    EXPECT_TRUE(log.has("Could not bind UDP signaling socket to 127.0.0.1:"));
}

// A request with the Call-ID of a dialog but tags that name no dialog must not
// reach that dialog.
TEST(SIPManagerDialogs, LookupNeedsTheWholeDialogIdentifier) {
    FakeEndpoint endpoint;
    SIPManager manager(&endpoint);
    UniRef<FakeDialog> dialog = UniRef<FakeDialog>::adopt(new FakeDialog("call-1", "ra", "la"));
    manager.addDialog(dialog.get());

    auto request = [](const char* fromTag, const char* toTag) {
        return sip_test::parseMessage(sip_test::crlf(
            {"BYE sip:a@127.0.0.1 SIP/2.0", "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-1",
             (std::string("From: <sip:b@127.0.0.1>;tag=") + fromTag).c_str(),
             (std::string("To: <sip:a@127.0.0.1>;tag=") + toTag).c_str(), "Call-ID: call-1",
             "CSeq: 2 BYE", "Content-Length: 0", ""}));
    };
    UniRef<SIPMessage> matching = request("ra", "la");
    UniRef<SIPMessage> wrongTags = request("xx", "la");
    SIPManagedDialog* found = manager.findDialogForMessage(matching.get(), SIPManager::ROLE_SERVER);
    EXPECT_EQ(found, dialog.get());
    if (found) found->release();
    EXPECT_EQ(manager.findDialogForMessage(wrongTags.get(), SIPManager::ROLE_SERVER), nullptr);
    // The Call-ID lookup itself still exists for the send path.
    SIPManagedDialog* byCallId = manager.findDialogByCallId(UniStr("call-1"));
    EXPECT_EQ(byCallId, dialog.get());
    if (byCallId) byCallId->release();

    manager.removeDialog(dialog.get());
    manager.scheduleDialogRelease(dialog.get());
    manager.purgeDialogs();
    EXPECT_EQ(dialog->timerDeletes.load(), 1);
}

TEST(SIPManagerDialogs, RemovingAndSchedulingTwiceKeepsTheCounts) {
    FakeEndpoint endpoint;
    SIPManager manager(&endpoint);
    UniRef<FakeDialog> dialog = UniRef<FakeDialog>::adopt(new FakeDialog("c", "r", "l"));
    const int before = dialog->getRefCount();
    manager.addDialog(dialog.get());
    manager.addDialog(dialog.get());
    manager.removeDialog(dialog.get());
    SIPManagedDialog* gone = manager.findDialogByCallId(UniStr("c"));
    EXPECT_EQ(gone, nullptr);
    manager.scheduleDialogRelease(dialog.get());
    manager.scheduleDialogRelease(dialog.get());
    manager.purgeDialogs();
    EXPECT_EQ(dialog->timerDeletes.load(), 1);
    EXPECT_EQ(dialog->getRefCount(), before);
}

// Stopping waits for call control to end the dialogs, but not forever: a
// dialog still up when the wait runs out is ended by the manager itself.
TEST(SIPManagerDialogsThreads, ShutdownEndsOnlyDialogsLeftUpAfterTheWait) {
    for (const bool endedInTime : {true, false}) {
        SCOPED_TRACE(endedInTime ? "ended by call control" : "left up");
        LogCapture log(kCategory, UniLogger::LEVEL_WARN);
        FakeEndpoint endpoint;
        ManualClock clock;
        SIPManager manager(&endpoint);
        manager.setClock(&clock);
        UniRef<FakeDialog> dialog = UniRef<FakeDialog>::adopt(new FakeDialog("up", "r", "l"));
        manager.addDialog(dialog.get());
        std::thread callControl([&] {
            UniThread::sleepMs(30);
            if (endedInTime) {
                manager.removeDialog(dialog.get());
                manager.scheduleDialogRelease(dialog.get());
            } else {
                clock.advance(60000);
            }
        });
        manager.shutdown();
        callControl.join();
        EXPECT_EQ(dialog->isTerminated(), !endedInTime);
        if (!endedInTime) {
            EXPECT_EQ(dialog->terminateCause, SIPManagedDialog::CAUSE_DIALOG_DESTROYED);
            EXPECT_TRUE(log.has("Stopping with 1 dialog(s) still up"));
        }
    }
}

TEST(SIPManagerRegistration, EpidIsRandomAndShapedLikeAnAddress) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string epid = str(SIPRegistrationClient::newEpid());
        EXPECT_TRUE(sip_test::isHexId(epid, "0x", 12, "")) << epid;
        seen.insert(epid);
    }
    EXPECT_EQ(seen.size(), 50u);
    UniRef<FakeRegClient> client = UniRef<FakeRegClient>::adopt(new FakeRegClient("u", "d"));
    // Fixed for the client's life, and not the client's address.
    EXPECT_EQ(str(client->getEpid()), str(client->getEpid()));
    char address[32];
    std::snprintf(address, sizeof(address), "%p", static_cast<void*>(client.get()));
    EXPECT_NE(str(client->getEpid()), address);
}

TEST(SIPManagerRegistration, TimedOutRegisterReportsUnregistered) {
    ManagerFixture fixture(true, false, false, sip_manager_test::freeSignalingPort());
    ASSERT_EQ(fixture.start(), 0);
    UniRef<FakeRegClient> client =
        UniRef<FakeRegClient>::adopt(new FakeRegClient("alice", "127.0.0.1"));
    client->state = SIPRegistrationClient::STATE_REGISTERING;
    fixture.endpoint.regClients.push_back(client);
    UniRef<SIPMessage> request = sip_test::parseMessage(
        sip_test::crlf({"REGISTER sip:127.0.0.1 SIP/2.0",
                        "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bK-r1",
                        "From: <sip:alice@127.0.0.1>;tag=1", "To: <sip:alice@127.0.0.1>",
                        "Call-ID: reg-1", "CSeq: 1 REGISTER", "Content-Length: 0", ""}),
        fixture.manager);
    auto* transaction =
        new SIPTransaction(fixture.manager, request.get(), SIPTransaction::ROLE_CLIENT);
    fixture.manager->transactionTable().add(transaction);
    transaction->setState(SIPTransactionState::TERMINATED);
    transaction->release();
    ASSERT_EQ(fixture.endpoint.statuses.size(), 1u);
    EXPECT_EQ(fixture.endpoint.statuses[0].first, SIPRegistrationClient::STATE_UNREGISTERED);
    // The helper releases it within a purge period or two.
    EXPECT_TRUE(test_wait::waitFor([&] { return fixture.manager->getTransactionCount(0) == 0; }));
}

TEST(SIPManagerTransactions, CountsByMethodSideAndLimit) {
    FakeEndpoint endpoint;
    SIPManager manager(&endpoint);
    const char* methods[] = {"INVITE", "INVITE", "OPTIONS"};
    int n = 0;
    for (const char* method : methods) {
        ++n;
        UniRef<SIPMessage> request = sip_test::parseMessage(
            sip_test::crlf(
                {(std::string(method) + " sip:a@127.0.0.1 SIP/2.0").c_str(),
                 ("Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-c" + std::to_string(n)).c_str(),
                 "From: <sip:b@127.0.0.1>;tag=1", "To: <sip:a@127.0.0.1>",
                 ("Call-ID: count-" + std::to_string(n)).c_str(),
                 (std::string("CSeq: 1 ") + method).c_str(), "Content-Length: 0", ""}),
            &manager);
        auto* transaction =
            new SIPTransaction(&manager, request.get(), SIPTransaction::ROLE_CLIENT);
        manager.transactionTable().add(transaction);
        transaction->release();
    }
    EXPECT_EQ(manager.countTransactions(sip_method::INVITE, 1, 1), 1);
    EXPECT_EQ(manager.countTransactions(sip_method::INVITE, 1, 0), 2);
    EXPECT_EQ(manager.countTransactions(0, 0, 0), 3);
    EXPECT_EQ(manager.countTransactions(0, 2, 0), 0);
    manager.terminateCallTransactions(nullptr);
    EXPECT_EQ(manager.countTransactions(0, 0, 0), 0);
}

// The purge takes out just the transactions that ended (each noted as it
// ends); a noted one whose state is not stored yet waits for the next purge.
TEST(SIPManagerTransactions, PurgeTakesOutWhatEnded) {
    FakeEndpoint endpoint;
    SIPManager manager(&endpoint);
    std::vector<SIPTransaction*> live;
    for (int n = 1; n <= 3; ++n) {
        UniRef<SIPMessage> request = sip_test::parseMessage(
            sip_test::crlf(
                {"OPTIONS sip:a@127.0.0.1 SIP/2.0",
                 ("Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-p" + std::to_string(n)).c_str(),
                 "From: <sip:b@127.0.0.1>;tag=1", "To: <sip:a@127.0.0.1>",
                 ("Call-ID: purge-" + std::to_string(n)).c_str(), "CSeq: 1 OPTIONS",
                 "Content-Length: 0", ""}),
            &manager);
        auto* transaction =
            new SIPTransaction(&manager, request.get(), SIPTransaction::ROLE_SERVER);
        manager.transactionTable().add(transaction);
        live.push_back(transaction);
    }
    live[1]->setState(SIPTransactionState::TERMINATED);
    manager.purgeTransactions(true);
    EXPECT_EQ(manager.getTransactionCount(SIPTransactionTable::SIDE_SERVER), 2);
    manager.transactionTable().noteTermination(live[2]);  // state not stored yet
    manager.purgeTransactions(true);
    EXPECT_EQ(manager.getTransactionCount(SIPTransactionTable::SIDE_SERVER), 2);
    live[2]->setState(SIPTransactionState::TERMINATED);
    manager.purgeTransactions(true);
    EXPECT_EQ(manager.getTransactionCount(SIPTransactionTable::SIDE_SERVER), 1);
    UniRef<SIPMessage> probe = live[0]->getRequest();
    UniRef<SIPTransaction> found =
        UniRef<SIPTransaction>::adopt(manager.findTransaction(probe.get(), false));
    EXPECT_EQ(found.get(), live[0]);
    for (SIPTransaction* transaction : live) transaction->release();
    manager.terminateCallTransactions(nullptr);
}

// An INVITE and its CANCEL share one branch: each leaves the branch index
// on its own, the other stays findable, and the branch can be used again.
TEST(SIPManagerTransactions, TransactionsSharingABranchLeaveOneByOne) {
    FakeEndpoint endpoint;
    SIPManager manager(&endpoint);
    auto request = [&](const char* method) {
        return sip_test::parseMessage(
            sip_test::crlf({(std::string(method) + " sip:a@127.0.0.1 SIP/2.0").c_str(),
                            "Via: SIP/2.0/TCP 127.0.0.1:5070;branch=z9hG4bK-shared",
                            "From: <sip:b@127.0.0.1>;tag=1", "To: <sip:a@127.0.0.1>",
                            "Call-ID: shared-1", (std::string("CSeq: 1 ") + method).c_str(),
                            "Content-Length: 0", ""}),
            &manager);
    };
    auto serve = [&](SIPMessage* message) {
        auto* transaction = new SIPTransaction(&manager, message, SIPTransaction::ROLE_SERVER);
        manager.transactionTable().add(transaction);
        return transaction;
    };
    auto found = [&](SIPMessage* probe) {
        UniRef<SIPTransaction> result =
            UniRef<SIPTransaction>::adopt(manager.findTransaction(probe, false));
        return result.get();
    };
    UniRef<SIPMessage> invite = request("INVITE");
    UniRef<SIPMessage> cancel = request("CANCEL");
    SIPTransaction* inviteServer = serve(invite.get());
    SIPTransaction* cancelServer = serve(cancel.get());
    EXPECT_EQ(found(invite.get()), inviteServer);

    inviteServer->setState(SIPTransactionState::TERMINATED);
    manager.purgeTransactions(true);
    EXPECT_EQ(found(invite.get()), nullptr);
    EXPECT_EQ(found(cancel.get()), cancelServer);

    cancelServer->setState(SIPTransactionState::TERMINATED);
    manager.purgeTransactions(true);
    EXPECT_EQ(found(cancel.get()), nullptr);
    EXPECT_EQ(manager.transactionTable().size(SIPTransactionTable::SIDE_BOTH), 0);

    SIPTransaction* again = serve(invite.get());
    EXPECT_EQ(found(invite.get()), again);
    for (SIPTransaction* transaction : {inviteServer, cancelServer, again}) {
        transaction->release();
    }
    manager.terminateCallTransactions(nullptr);
}

// A stream connection quiet for exactly 20 minutes stays; one millisecond
// more and the monitor loop closes it.
TEST(SIPManagerConnections, IdleConnectionsCloseAfterTwentyMinutes) {
    const int port = sip_manager_test::freeSignalingPort();
    ManagerFixture fixture(false, true, false, port);
    ManualClock clock(MillisecondClock::monotonicNowMs());
    fixture.manager->setClock(&clock);
    ASSERT_EQ(fixture.start(), 0);
    ASSERT_TRUE(loopback_test::waitListening(port, 5000));
    const int fd = loopback_test::connectRaw(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(test_wait::waitFor([&] { return fixture.manager->getConnectionCount() == 1; }));
    clock.set(MillisecondClock::monotonicNowMs() + 1200000 - 5000);
    test_wait::sleepMs(1200);
    EXPECT_EQ(fixture.manager->getConnectionCount(), 1);
    clock.set(MillisecondClock::monotonicNowMs() + 1200001);
    EXPECT_TRUE(test_wait::waitFor([&] { return fixture.manager->getConnectionCount() == 0; }));
    EXPECT_TRUE(loopback_test::peerClosed(fd, 5000));
    close(fd);
    fixture.manager->setClock(nullptr);
}

}  // namespace

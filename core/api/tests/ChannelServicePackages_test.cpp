// The service's packages over SIP into the core's stores: the channel
// registers with the scripted service (tools/confservice) as its registrar
// on loopback, the service sends contact notifications (created, updated,
// favoured, deleted), history entries (created, updated, deleted) and a
// connection reset as PUBLISH requests, and the channel's lists and events
// follow them; a reset during a call (baresip the far end) waits for its end.
// The same packages from another sender on loopback are answered 403 and
// change nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>

#include "ChannelTestSupport.h"
#include "ConferenceScript.h"
#include "ConferenceService.h"
#include "api/json/TaveshCoreJSON.h"
#include "app/core/TaveshCore.h"
#include "app/core/TaveshCoreEv.h"
#include "app/tests/support/AppTestFolders.h"
#include "app/tests/support/CoreFileDevices.h"
#include "testbed/FreePorts.h"
#include "testsupport/BaresipPeer.h"
#include "testsupport/WaitFor.h"

namespace {

using S = TaveshCoreJSONState;
constexpr int kWaitMs = 20000;

int countOf(const RecordingListener& listener, const std::string& name, const std::string& type) {
    int count = 0;
    for (const RecordingListener::Delivery& d : listener.deliveries()) {
        if (!d.isEvent || d.name != name) continue;
        const nlohmann::json details = nlohmann::json::parse(d.text)["details"];
        if (type.empty() || details.value("type", "") == type ||
            details.value("notification", "") == type)
            ++count;
    }
    return count;
}

// The result of the response to the command seqN, or null.
nlohmann::json resultOf(const RecordingListener& listener, int seqN) {
    for (const auto& d : listener.deliveries()) {
        if (d.isEvent) continue;
        const nlohmann::json j = nlohmann::json::parse(d.text);
        if (j.value("seqN", -1) == seqN) return j["result"];
    }
    return nullptr;
}

// The contact notifications the channel delivered, "type id", in order.
std::vector<std::string> contactEvents(const RecordingListener& listener) {
    std::vector<std::string> lines;
    for (const RecordingListener::Delivery& d : listener.deliveries()) {
        if (!d.isEvent || d.name != "contactNotification") continue;
        const nlohmann::json details = nlohmann::json::parse(d.text)["details"];
        lines.push_back(details.value("type", "") + " " + details.value("id", ""));
    }
    return lines;
}

std::string contactNote(const std::string& type, const std::string& id, const std::string& form) {
    return R"({"event":"contactNotification","details":[{"type":")" + type + R"(","id":")" + id +
           R"(","contact":)" + form + "}]}";
}

std::string historyNote(const std::string& type, int id, const std::string& party) {
    const std::string key = std::to_string(id);
    return R"({"event":"historyEntryNotification","details":[{"type":")" + type + R"(","id":)" +
           key + R"(,"historyEntry":{"id":)" + key +
           R"(,"start_date":"20240101100000","end_date":"20240101100100","duration":"60",)"
           R"("remote_party":")" +
           party + R"(","call_type":1}}]})";
}

class ChannelServicePackages : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(service_.start(0));
        service_.setStepTimeoutMs(kWaitMs);
        ASSERT_TRUE(devices_.ok()) << devices_.error();
        const std::string config = folders_.folder("config") + "Tavesh/";
        mkdir(config.c_str(), 0700);
        const int rtp = loopback_test::freeLoopbackPorts(16);
        std::ofstream(config + "Tavesh.ini")
            << "[QUENBIT]\ncurUseSIP=1\ncurSIP_alias=alice\nenableAEC=0\nautostart=0\n"
            << "micDevice=" << CoreFileDevices::kMicrophone
            << "\nspeakerDevice=" << CoreFileDevices::kLoudspeaker
            << "\ncameraDevice=" << CoreFileDevices::kCamera << "\nringNotifications=[]\n"
            << "curSIP_useRegistrar=1\ncurSIP_registrar=127.0.0.1\ncurSIP_customportRegistrar="
            << service_.port() << "\ncurSIP_authUsername=alice\ncurIPlocal=127.0.0.1"
            << "\ncurSIP_localport=" << loopback_test::freeLoopbackPort(SOCK_DGRAM)
            << "\ncurRTPportLow=" << rtp << "\ncurRTPportHigh=" << rtp + 15
            << "\ncurSIP_useTCP=0\ncurSIP_useTLS=0\n";
    }
    void TearDown() override {
        service_.stop();
        if (serviceThread_.joinable()) serviceThread_.join();
    }

    // Runs the script on the service's thread, then keeps it answering;
    // the script's outcome in scriptError_ (empty: done).
    void runService(const std::string& text) {
        if (serviceThread_.joinable()) {
            service_.stop();
            serviceThread_.join();
            service_.resume();
        }
        std::string error;
        ASSERT_TRUE(script_.parse(text, &error)) << error;
        scriptDone_ = false;
        serviceThread_ = std::thread([this] {
            std::string why;
            if (!service_.run(script_, &why)) scriptError_ = why.empty() ? "failed" : why;
            scriptDone_ = true;
            service_.serve();
        });
    }
    // Starts the channel to INITIALIZED, registered with the service, its
    // address book and calls log loaded.
    void startChannel() {
        channel_.registerListener(listener_.get());
        ASSERT_TRUE(channel_.start(0, nullptr));
        channel_.processCommand(std::string(R"({"seqN":2,"command":"setUserSettings","params":)"
                                            R"({"userSettings":{"language":"en"}}})"));
        ASSERT_TRUE(
            test_wait::waitFor([&] { return channel_.getState() == S::INITIALIZED; }, kWaitMs));
        if (countOf(*listener_, "endpointNotification", "STATUS_REGISTERED") == 0 &&
            !test_wait::waitFor(
                [&] {
                    return countOf(*listener_, "endpointNotification", "STATUS_REGISTERED") > 0;
                },
                3000)) {
            ASSERT_TRUE(
                channel_.getCore()->postCoreEvent(TaveshCoreEv::KIND_INIT_ENDPOINT_SIP, UniStr()));
        }
        ASSERT_TRUE(test_wait::waitFor(
            [&] { return countOf(*listener_, "endpointNotification", "STATUS_REGISTERED") > 0; },
            kWaitMs));
        channel_.processCommand(std::string(R"({"seqN":3,"command":"syncContacts","params":{}})"));
        channel_.processCommand(std::string(R"({"seqN":4,"command":"syncHistory","params":{}})"));
        ASSERT_TRUE(test_wait::waitFor(
            [&] {
                return !resultOf(*listener_, 3).is_null() && !resultOf(*listener_, 4).is_null();
            },
            kWaitMs));
    }
    // Sends the command and waits for its result.
    nlohmann::json ask(int seqN, const std::string& command, const std::string& params) {
        channel_.processCommand("{\"seqN\":" + std::to_string(seqN) + ",\"command\":\"" + command +
                                "\",\"params\":" + params + "}");
        EXPECT_TRUE(
            test_wait::waitFor([&] { return !resultOf(*listener_, seqN).is_null(); }, kWaitMs))
            << command;
        return resultOf(*listener_, seqN);
    }

    ConferenceService service_;
    ConferenceScript script_;
    std::thread serviceThread_;
    std::atomic<bool> scriptDone_{false};
    std::string scriptError_;
    AppTestFolders folders_;
    CoreFileDevices devices_{folders_.folder("resources")};
    TaveshCoreJSON channel_{1, "Tavesh", nullptr};
    UniRef<RecordingListener> listener_ = UniRef<RecordingListener>::adopt(new RecordingListener);
};

TEST_F(ChannelServicePackages, ContactsAndHistoryFollowTheRegistrarsPackages) {
    const std::string sam = R"({"id":"s1","name":"Sam","sip_id":"sip:sam@example.com"})";
    const std::string samuel = R"({"id":"s1","name":"Samuel","sip_id":"sip:sam@example.com"})";
    const std::string tom = R"({"id":"s2","name":"Tom"})";
    const std::string eve = R"({"id":"s3","name":"Eve"})";
    const std::string ivy = R"({"id":"s4","name":"Ivy"})";
    // The packages come once the book and the log are loaded.
    runService("registered\n");
    startChannel();
    ASSERT_TRUE(test_wait::waitFor([&] { return scriptDone_.load(); }, kWaitMs));
    runService("package x-tavesh-contacts application/json;+charset=utf-8 " +
               contactNote("created", "s1", sam) +
               "\n"
               "package x-tavesh-contacts application/json " +
               contactNote("created", "s2", tom) +
               "\n"
               // The favourite of a contact the book holds.
               "package x-tavesh-contacts application/json "
               R"({"event":"favoriteNotification","details":[{"id":"s1","favorite":true}]})"
               "\n"
               "package x-tavesh-contacts application/json " +
               contactNote("updated", "s1", samuel) +
               "\n"
               "package x-tavesh-contacts application/json " +
               contactNote("deleted", "s2", tom) +
               "\n"
               "package x-tavesh-callhistory application/json " +
               historyNote("created", 77, "sip:sam@example.com") +
               "\n"
               "package x-tavesh-callhistory application/json " +
               historyNote("created", 78, "sip:tom@example.com") +
               "\n"
               "package x-tavesh-callhistory application/json " +
               historyNote("updated", 77, "sip:samuel@example.com") +
               "\n"
               "package x-tavesh-callhistory application/json " +
               historyNote("deleted", 78, "sip:tom@example.com") +
               "\n"
               // Not JSON by its content type: accepted by SIP, ignored by the core.
               "package x-tavesh-contacts text/plain " +
               contactNote("created", "s4", ivy) +
               "\n"
               // Another sender on loopback: refused before any dispatch.
               "strangerpackage x-tavesh-contacts application/json " +
               contactNote("created", "s3", eve) + "\n");
    ASSERT_TRUE(test_wait::waitFor([&] { return scriptDone_.load(); }, 3 * kWaitMs));
    ASSERT_EQ(scriptError_, "");

    // The dispatch may run after the 200: wait for the last change.
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return countOf(*listener_, "contactNotification", "deleted") > 0; }, kWaitMs))
        << ::testing::PrintToString(contactEvents(*listener_));
    EXPECT_EQ(contactEvents(*listener_),
              (std::vector<std::string>{"created s1", "created s2", "updated s1", "updated s1",
                                        "deleted s2"}));
    const nlohmann::json contacts = ask(10, "getContacts", "{}")["contacts"];
    ASSERT_EQ(contacts.size(), 1u) << contacts.dump();
    EXPECT_EQ(contacts[0]["id"], "s1");
    EXPECT_EQ(contacts[0]["name"], "Samuel");
    EXPECT_EQ(contacts[0]["favorite"], true) << "an update without the flag keeps the favourite";
    for (const char* gone : {"s2", "s3", "s4"}) {
        EXPECT_TRUE(
            ask(20 + (gone[1] - '0'), "getContact", std::string(R"({"id":")") + gone + "\"}")
                .value("contact", nlohmann::json())
                .is_null())
            << gone;
    }

    // Two entries created, the first updated, the second deleted; the log's
    // threads store them.
    nlohmann::json history;
    int seqN = 100;
    ASSERT_TRUE(test_wait::waitFor(
        [&] {
            history = ask(++seqN, "getHistory", "{}")["history"];
            return history.size() == 1u &&
                   history[0].value("remote_party", "") == "sip:samuel@example.com";
        },
        kWaitMs))
        << history.dump();
    EXPECT_EQ(history[0]["id"], "77");

    channel_.stop();
}

// A connection reset without a call: the registration is ended and made
// again at once, which the registrar sees as further REGISTER requests.
TEST_F(ChannelServicePackages, ConnectionResetWithoutACallRegistersAgain) {
    runService("registered\n");
    startChannel();
    ASSERT_TRUE(test_wait::waitFor([&] { return scriptDone_.load(); }, kWaitMs));
    ASSERT_EQ(scriptError_, "");
    const int before = service_.registerCount();
    const int registered = countOf(*listener_, "endpointNotification", "STATUS_REGISTERED");
    runService("package x-tavesh-reset-connection application/json {}\n");
    ASSERT_TRUE(test_wait::waitFor([&] { return scriptDone_.load(); }, kWaitMs));
    ASSERT_EQ(scriptError_, "");
    EXPECT_TRUE(test_wait::waitFor([&] { return service_.registerCount() > before; }, kWaitMs))
        << "no REGISTER after the reset";
    EXPECT_TRUE(test_wait::waitFor(
        [&] {
            return countOf(*listener_, "endpointNotification", "STATUS_REGISTERED") > registered;
        },
        kWaitMs))
        << "not registered again";
    channel_.stop();
}

// A reset while a call is up waits for the call: the registration stays
// until the call is dropped, then is made again.
TEST_F(ChannelServicePackages, ConnectionResetDuringACallWaitsForItsEnd) {
    if (!BaresipPeer::available()) GTEST_SKIP() << "baresip is not installed";
    BaresipPeer::Settings settings;
    settings.audioCodecs = "pcmu";
    BaresipPeer bob(settings);
    ASSERT_TRUE(bob.start()) << bob.output();
    runService("registered\n");
    startChannel();
    ASSERT_TRUE(test_wait::waitFor([&] { return scriptDone_.load(); }, kWaitMs));
    channel_.processCommand(R"({"seqN":10,"command":"makeCall","params":{"dialString":")" +
                            bob.uri() + R"(","channels":"AUDIO"}})");
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return countOf(*listener_, "callNotification", "STATE_CONNECTED") > 0; }, kWaitMs))
        << bob.output();

    const int before = service_.registerCount();
    const int registered = countOf(*listener_, "endpointNotification", "STATUS_REGISTERED");
    runService("package x-tavesh-reset-connection application/json {}\nsleep 1500\n");
    ASSERT_TRUE(test_wait::waitFor([&] { return scriptDone_.load(); }, kWaitMs));
    ASSERT_EQ(scriptError_, "");
    EXPECT_EQ(service_.registerCount(), before) << "reset while the call is up";
    EXPECT_EQ(countOf(*listener_, "callNotification", "STATE_TERMINATED"), 0);

    channel_.processCommand(
        std::string(R"({"seqN":11,"command":"dropCall","params":{"lineNum":0}})"));
    ASSERT_TRUE(test_wait::waitFor(
        [&] { return countOf(*listener_, "callNotification", "STATE_TERMINATED") > 0; }, kWaitMs));
    EXPECT_TRUE(test_wait::waitFor([&] { return service_.registerCount() > before; }, kWaitMs))
        << "no REGISTER after the call ended";
    EXPECT_TRUE(test_wait::waitFor(
        [&] {
            return countOf(*listener_, "endpointNotification", "STATUS_REGISTERED") > registered;
        },
        kWaitMs));
    channel_.stop();
}

// The stranger's reset is refused and resets nothing.
TEST_F(ChannelServicePackages, AStrangersResetIsRefused) {
    runService("registered\n");
    startChannel();
    ASSERT_TRUE(test_wait::waitFor([&] { return scriptDone_.load(); }, kWaitMs));
    const int before = service_.registerCount();
    runService("strangerpackage x-tavesh-reset-connection application/json {}\nsleep 1500\n");
    ASSERT_TRUE(test_wait::waitFor([&] { return scriptDone_.load(); }, kWaitMs));
    ASSERT_EQ(scriptError_, "");
    EXPECT_EQ(service_.registerCount(), before);
    EXPECT_EQ(countOf(*listener_, "endpointNotification", "STATUS_UNREGISTERING"), 0);
    channel_.stop();
}

// The package steps read back as they print; a step without its body or
// type is refused.
// The service's instant messages over SIP: each message its own
// "onInstantMsgReceived"; a faulty second message ends the walk after the
// first, a faulty first one gives no event; a wrong content type is
// ignored; none of them reaches the interface as a raw package.
TEST_F(ChannelServicePackages, ServiceInstantMessagesBecomeEvents) {
    runService("registered\n");
    startChannel();
    ASSERT_TRUE(test_wait::waitFor([&] { return scriptDone_.load(); }, kWaitMs));
    const std::string good =
        R"({"timestamp":"t1","sourceUri":"sip:sam@example.com","destinationUri":"contact:self",)"
        R"("message":"MSG","contentType":"text/plain"})";
    auto message = [&](const std::string& text) {
        std::string element = good;
        element.replace(element.find("MSG"), 3, text);
        return element;
    };
    runService(
        "package x-tavesh-im application/json "
        R"({"event":"onInstantMsgReceived","details":[)" +
        message("one") + "," + message("two") +
        "]}\n"
        "package x-tavesh-im application/json "
        R"({"event":"onInstantMsgReceived","details":[)" +
        message("three") +
        R"(,{"sourceUri":"a"}]})"
        "\n"
        "package x-tavesh-im application/json "
        R"({"event":"onInstantMsgReceived","details":[{"sourceUri":"a"},)" +
        message("four") +
        "]}\n"
        "package x-tavesh-im text/plain "
        R"({"event":"onInstantMsgReceived","details":[)" +
        message("five") + "]}\n");
    ASSERT_TRUE(test_wait::waitFor([&] { return scriptDone_.load(); }, kWaitMs));
    EXPECT_EQ(scriptError_, "");
    std::vector<std::string> texts;
    ASSERT_TRUE(test_wait::waitFor(
        [&] {
            texts.clear();
            for (const RecordingListener::Delivery& d : listener_->deliveries()) {
                if (!d.isEvent || d.name != "onInstantMsgReceived") continue;
                const nlohmann::json details = nlohmann::json::parse(d.text)["details"];
                for (const nlohmann::json& m : details["messages"])
                    texts.push_back(m.value("message", "") + " " + m.value("sourceUri", ""));
            }
            return texts.size() >= 3;
        },
        kWaitMs));
    EXPECT_EQ(texts, (std::vector<std::string>{"one sip:sam@example.com", "two sip:sam@example.com",
                                               "three sip:sam@example.com"}));
    EXPECT_EQ(countOf(*listener_, "onRawEvent", ""), 0);
}

TEST(ConferenceScriptPackages, PackageStepsAndRefusals) {
    ConferenceScript script;
    std::string error;
    ASSERT_TRUE(
        script.parse("package x-a application/json;+charset=utf-8 {\"a\": 1}\n"
                     "strangerpackage x-b text/plain some text\n",
                     &error))
        << error;
    ASSERT_EQ(script.steps().size(), 2u);
    EXPECT_EQ(script.steps()[0].toString(), "package x-a application/json; charset=utf-8");
    EXPECT_EQ(script.steps()[0].json, "{\"a\": 1}");
    EXPECT_EQ(script.steps()[1].toString(), "strangerpackage x-b text/plain");
    EXPECT_EQ(script.steps()[1].json, "some text");
    for (const char* line :
         {"package", "package x-a", "package x-a text/plain", "strangerpackage x-a text/plain  "}) {
        EXPECT_FALSE(script.parse(line, &error)) << line;
        EXPECT_EQ(error.rfind("line 1: ", 0), 0u) << error;
    }
}

}  // namespace

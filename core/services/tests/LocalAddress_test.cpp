// The choice of the local address: manual and automatic modes with their
// fallbacks on a scripted network, the store never waiting for a resolver
// while it holds its mutex, and the real route look-up in a network namespace
// of the test's own with dummy links on documentation addresses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "services/config/LocalAddressChooser.h"
#include "support/StoreFixture.h"
#include "testsupport/LogCapture.h"
#include "testsupport/LoopbackTestSupport.h"

namespace {

struct ChoiceCase {
    const char* label;
    void (*inputs)(LocalAddressInputs&);
    const char* answer;
    const char* stored;  // null: the stored address is left as it was
};

TEST(LocalAddress, ChoiceTable) {
    ScriptedNetwork network;
    network.name("reg.example", "198.51.100.77");
    network.name("proxy.example", "192.0.2.77");
    network.name("redirect.example", "203.0.113.7");
    network.route("198.51.100.77", "198.51.100.10");
    network.route("192.0.2.77", "192.0.2.10");
    network.route("203.0.113.7", "203.0.113.10");
    const ChoiceCase cases[] = {
        {"no IP protocol", [](LocalAddressInputs& in) { in.useSip = false; }, "", "0.0.0.0"},
        {"manual any",
         [](LocalAddressInputs& in) {
             in.autoSelect = false;
             in.localAddress = "0.0.0.0";
         },
         "0.0.0.0", "0.0.0.0"},
        {"manual present",
         [](LocalAddressInputs& in) {
             in.autoSelect = false;
             in.localAddress = "10.0.0.5";
         },
         "10.0.0.5", "10.0.0.5"},
        {"manual gone falls back to auto",
         [](LocalAddressInputs& in) {
             in.autoSelect = false;
             in.localAddress = "203.0.113.99";
             in.useRegistrar = true;
             in.registrar = "reg.example";
         },
         "198.51.100.10", "198.51.100.10"},
        {"registrar before proxy",
         [](LocalAddressInputs& in) {
             in.useRegistrar = true;
             in.registrar = "reg.example";
             in.useOutboundProxy = true;
             in.outboundProxy = "proxy.example";
         },
         "198.51.100.10", "198.51.100.10"},
        {"forced routing takes the proxy",
         [](LocalAddressInputs& in) {
             in.useRegistrar = true;
             in.registrar = "reg.example";
             in.useOutboundProxy = true;
             in.outboundProxy = "proxy.example";
             in.forceRouting = true;
         },
         "192.0.2.10", "192.0.2.10"},
        {"proxy alone",
         [](LocalAddressInputs& in) {
             in.useOutboundProxy = true;
             in.outboundProxy = "proxy.example";
         },
         "192.0.2.10", "192.0.2.10"},
        {"redirect replaces both",
         [](LocalAddressInputs& in) {
             in.useRegistrar = true;
             in.registrar = "reg.example";
             in.redirectServer = "redirect.example";
         },
         "203.0.113.10", "203.0.113.10"},
        {"redirect ignored under carrier provisioning",
         [](LocalAddressInputs& in) {
             in.useRegistrar = true;
             in.registrar = "reg.example";
             in.redirectServer = "redirect.example";
             in.carrierProvisioning = true;
         },
         "198.51.100.10", "198.51.100.10"},
        {"no route: first real address",
         [](LocalAddressInputs& in) {
             in.useRegistrar = true;
             in.registrar = "unknown.example";
         },
         "10.0.0.5", "10.0.0.5"},
        {"no target: first real address", [](LocalAddressInputs&) {}, "10.0.0.5", "10.0.0.5"},
        {"only a zero network: the last address",
         [](LocalAddressInputs& in) {
             in.localAddresses = UniStrList();
             in.localAddresses.add(UniStr("0.1.2.3"));
         },
         "0.1.2.3", "0.1.2.3"},
        {"nothing at all", [](LocalAddressInputs& in) { in.localAddresses = UniStrList(); }, "",
         nullptr},
    };
    for (const ChoiceCase& c : cases) {
        CapturingLogger log;
        LocalAddressChooser chooser(network, log.logger());
        LocalAddressInputs in;
        in.localAddress = "auto";
        in.localAddresses.add(UniStr("0.1.2.3"));
        in.localAddresses.add(UniStr("10.0.0.5"));
        c.inputs(in);
        const LocalAddressChooser::Choice choice = chooser.guess(in);
        EXPECT_STREQ(choice.answer.c_str(), c.answer) << c.label;
        EXPECT_EQ(choice.store, c.stored != nullptr) << c.label;
        if (c.stored != nullptr) {
            EXPECT_STREQ(choice.address.c_str(), c.stored) << c.label;
        }
    }
}

TEST(LocalAddress, ManualAnyNeverLooksAtTheNetwork) {
    ScriptedNetwork network;
    CapturingLogger log;
    LocalAddressChooser chooser(network, log.logger());
    LocalAddressInputs in;
    in.autoSelect = false;
    in.localAddress = "0.0.0.0";
    in.useRegistrar = true;
    in.registrar = "reg.example";
    chooser.guess(in);
    EXPECT_EQ(network.resolutions(), 0);
    EXPECT_TRUE(log.has("GuessLocalAddress(): manual: binding to ANY."));
    EXPECT_TRUE(log.has("GuessLocalAddress(): Final selected local IP is \"0.0.0.0\"."));
}

TEST(LocalAddress, BestAddressForAServer) {
    ScriptedNetwork network;
    network.name("tcs.example", "192.0.2.80");
    network.route("192.0.2.80", "192.0.2.10");
    CapturingLogger log;
    LocalAddressChooser chooser(network, log.logger());
    UniStrList list;
    UniStr address;
    EXPECT_TRUE(chooser.bestLocalAddressFor(UniStr("tcs.example"), list, address));
    EXPECT_STREQ(address.c_str(), "192.0.2.10");
    EXPECT_FALSE(chooser.bestLocalAddressFor(UniStr("other.example"), list, address));
    EXPECT_TRUE(address.isEmpty());
    EXPECT_EQ(log.count("none local IPs are available", UniLogger::LEVEL_ERROR), 1);
    list.add(UniStr("10.0.0.5"));
    EXPECT_FALSE(chooser.bestLocalAddressFor(UniStr("other.example"), list, address));
    EXPECT_STREQ(address.c_str(), "10.0.0.5");
}

TEST(LocalAddress, StoreUsesAndValidatesTheChoice) {
    StoreFixture fixture("manual.ini");
    TaveshCfg& store = fixture.open();
    ASSERT_TRUE(store.load());
    // The fixture's manual address is on no interface: the automatic guess
    // takes the only local address, and stores it.
    EXPECT_STREQ(store.getCfgParams().IPlocal.c_str(), StoreFixture::LOCAL_ADDRESS);
    EXPECT_TRUE(store.isCurrentLocalAddressValid());
    EXPECT_TRUE(store.isLocalAddressValid(UniStr("0.0.0.0")));
    EXPECT_FALSE(store.isLocalAddressValid(UniStr("198.51.100.7")));

    CfgParams values = store.getCfgParams();
    values.IPNAT = "203.0.113.9:5070";
    ASSERT_EQ(store.setCfgParams(values, true, true, false), 0);
    EXPECT_STREQ(store.getNatAddress().toString().c_str(), "203.0.113.9:5070");

    values.UseSIP = false;
    values.enableSIP = false;
    ASSERT_EQ(store.setCfgParams(values, true, true, false), 0);
    EXPECT_TRUE(store.GuessLocalAddress().isEmpty());
    EXPECT_STREQ(store.getCfgParams().IPlocal.c_str(), "0.0.0.0");
}

// The mend of the stalled resolver: while the store resolves the registrar's
// name, another thread still gets its copy of the values at once.
TEST(LocalAddress, ResolverNeverHoldsTheStoreMutex) {
    StoreFixture fixture("manual.ini");
    fixture.network().name("slow.example", "198.51.100.77");
    fixture.network().route("198.51.100.77", "198.51.100.10");
    TaveshCfg& store = fixture.open();
    CfgParams values = store.getCfgParams();
    values.AutoSelectLocalInterface = true;
    values.SIP_useRegistrar = true;
    values.SIP_registrar = "slow.example";

    fixture.network().hold("slow.example");
    std::thread applier([&] { store.setCfgParams(values, true, true, false); });
    ASSERT_TRUE(fixture.network().waitUntilHeld(10000));
    auto copy = std::async(std::launch::async, [&] { return store.getCfgParams(); });
    const bool prompt = copy.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    fixture.network().release();
    applier.join();
    EXPECT_TRUE(prompt) << "getCfgParams waited for the resolver";
    EXPECT_STREQ(copy.get().SIP_registrar.c_str(), "slow.example");
    EXPECT_STREQ(store.getCfgParams().IPlocal.c_str(), "198.51.100.10");
}

// A network namespace of the test's own, entered by the calling thread only:
// the store's interface list and route look-ups on this thread see its dummy
// links and nothing of the host's.
class TestNamespace {
public:
    TestNamespace() : name_("unicfg" + std::to_string(getpid())) {}
    ~TestNamespace() {
        if (saved_ >= 0) {
            setns(saved_, CLONE_NEWNET);
            close(saved_);
        }
        if (created_) ip("netns del " + name_);
    }

    // Empty when entered; otherwise why not.
    std::string enter() {
        if (geteuid() != 0) return "needs root to make a network namespace";
        if (!ip("netns add " + name_)) return "ip netns add failed";
        created_ = true;
        saved_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const int target = open(("/var/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        const bool entered = saved_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0;
        if (target >= 0) close(target);
        return entered ? "" : "setns failed";
    }
    // "ip" with the namespace's own view.
    bool inside(const std::string& args) { return ip("-n " + name_ + " " + args); }
    // A link of its own that is up: a dummy link, or where the kernel has no
    // dummy links, one end of a veth pair whose other end is up too.
    bool addLink(const std::string& link) {
        if (inside("link add " + link + " type dummy")) return inside("link set " + link + " up");
        return inside("link add " + link + " type veth peer name " + link + "p") &&
               inside("link set " + link + "p up") && inside("link set " + link + " up");
    }

private:
    static bool ip(const std::string& args) {
        int status = -1;
        loopback_test::runCommand("ip " + args + " 2>/dev/null", &status);
        return status == 0;
    }

    std::string name_;
    int saved_ = -1;
    bool created_ = false;
};

TEST(LocalAddressNetns, RouteChoiceManualFallbackAndRefresh) {
    TestNamespace ns;
    const std::string refused = ns.enter();
    if (!refused.empty()) GTEST_SKIP() << "no network namespace: " << refused;
    ASSERT_TRUE(ns.addLink("d0"));
    ASSERT_TRUE(ns.addLink("d1"));
    ASSERT_TRUE(ns.inside("addr add 192.0.2.10/24 dev d0"));
    ASSERT_TRUE(ns.inside("addr add 198.51.100.10/24 dev d1"));

    StoreFixture fixture("manual.ini");
    TaveshCfg& store = fixture.openWith(LocalNetwork::system());
    EXPECT_EQ(store.getLocalAddresses().size(), 2);

    // Automatic: the interface of the route to the registrar.
    CfgParams values = store.getCfgParams();
    values.AutoSelectLocalInterface = true;
    values.SIP_useRegistrar = true;
    values.SIP_registrar = "198.51.100.77";
    ASSERT_EQ(store.setCfgParams(values, true, true, false), 0);
    EXPECT_STREQ(store.getCfgParams().IPlocal.c_str(), "198.51.100.10");
    values.SIP_registrar = "192.0.2.77";
    ASSERT_EQ(store.setCfgParams(values, true, true, false), 0);
    EXPECT_STREQ(store.getCfgParams().IPlocal.c_str(), "192.0.2.10");

    // Manual, with an address the host no longer has: automatic again.
    {
        UniConfigSections file(false, UniStr(fixture.path().c_str()), nullptr, true, 1);
        file.setStringCCC("QUENBIT", "curIPlocal", "198.51.100.7");
        file.setStringCCC("QUENBIT", "curAutoSelectLocalInterface", "0");
        ASSERT_TRUE(file.save());
    }
    ASSERT_TRUE(store.load());
    EXPECT_FALSE(store.getCfgParams().AutoSelectLocalInterface);
    EXPECT_STREQ(store.getCfgParams().IPlocal.c_str(), "192.0.2.10")
        << "198.51.100.7 is on no interface; the registrar's route chose";

    // The registrar's interface loses its address: the refresh falls back.
    values = store.getCfgParams();
    values.AutoSelectLocalInterface = true;
    values.SIP_registrar = "198.51.100.77";
    ASSERT_EQ(store.setCfgParams(values, true, true, false), 0);
    ASSERT_STREQ(store.getCfgParams().IPlocal.c_str(), "198.51.100.10");
    ASSERT_TRUE(ns.inside("addr del 198.51.100.10/24 dev d1"));
    UniStr previous, current;
    EXPECT_TRUE(store.refreshLocalAddresses(previous, current));
    EXPECT_STREQ(previous.c_str(), "198.51.100.10");
    EXPECT_STREQ(current.c_str(), "192.0.2.10");
    EXPECT_EQ(store.getLocalAddresses().size(), 1);
    EXPECT_FALSE(store.isLocalAddressValid(UniStr("198.51.100.10")));
}

}  // namespace

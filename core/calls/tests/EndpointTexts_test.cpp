// The endpoint handler's texts: the disconnect filter that turns the
// service's "not registered" marker into a re-registration (and only the
// service's), and the product name and version given to peers.

#include <gtest/gtest.h>

#include "base/sysinfo/UniSysInfo.h"
#include "calls/endpoint/DisconnectFilter.h"
#include "calls/endpoint/EndpointProduct.h"

namespace {

using DF = DisconnectFilter;

TEST(DisconnectFilter, HonoursTheMarkerOnlyFromTheService) {
    struct Case {
        const char* verbose;
        bool marker;
    };
    const Case cases[] = {
        {"#TCS_NOTREG#", true},
        {"#PELLAMOR_NOTREG#", true},
        {"#TCS_NOTREG#please register", true},
        {"TCS_NOTREG", false},
        {"TCS_NOTREG#", false},
        {"#TCS_NOTREG", false},
        {"##TCS_NOTREG#", false},
        {"#TCS_NOTREGX#", false},
        {"#TCS_NOTRE#", false},
        {"#tcs_notreg#", false},
        {" #TCS_NOTREG#", false},
        {"#OTHER#", false},
        {"Busy Here", false},
        {"", false},
    };
    for (const Case& c : cases) {
        for (int detail : {0, 7, 12}) {
            const FilteredDisconnect service =
                DF::filterDisconnectReason(detail, c.verbose, DisconnectOrigin::SERVICE);
            EXPECT_EQ(service.detail, c.marker ? DF::DETAIL_NOT_REGISTERED : detail) << c.verbose;
            EXPECT_EQ(service.recoverRegistration, c.marker) << c.verbose;
            // The far party can write any reason phrase: never a re-registration.
            const FilteredDisconnect remote =
                DF::filterDisconnectReason(detail, c.verbose, DisconnectOrigin::REMOTE_PARTY);
            EXPECT_EQ(remote.detail, detail) << c.verbose;
            EXPECT_FALSE(remote.recoverRegistration) << c.verbose;
        }
    }
}

TEST(DisconnectFilter, ServiceOnlyForItsOwnFailureResponse) {
    struct Case {
        bool inviteResponse;
        bool fromServiceHop;
        bool calledPartyReached;
        DisconnectOrigin origin;
    };
    const Case cases[] = {
        {true, true, false, DisconnectOrigin::SERVICE},
        // Relayed after the called party answered provisionally.
        {true, true, true, DisconnectOrigin::REMOTE_PARTY},
        // A direct call: the response is the called party's.
        {true, false, false, DisconnectOrigin::REMOTE_PARTY},
        // BYE or a time-out.
        {false, true, false, DisconnectOrigin::REMOTE_PARTY},
        {false, false, false, DisconnectOrigin::REMOTE_PARTY},
    };
    for (const Case& c : cases) {
        DisconnectFacts facts;
        facts.endedByInviteResponse = c.inviteResponse;
        facts.responseFromServiceHop = c.fromServiceHop;
        facts.calledPartyReached = c.calledPartyReached;
        EXPECT_EQ(DF::originOf(facts), c.origin)
            << c.inviteResponse << c.fromServiceHop << c.calledPartyReached;
    }
}

TEST(EndpointProduct, NamesTheProductAndTheRealSystem) {
    EXPECT_STREQ(EndpointProduct::productName(true), "Quenbit Tavesh");
    EXPECT_STREQ(EndpointProduct::productName(false), "Korvanta Softphone");
    struct Case {
        const char* description;
        const char* name;
    };
    const Case cases[] = {
        {"Linux 6.1.0 x86_64", "Linux"},
        {"Linux", "Linux"},
        {"FreeBSD  Unknown  amd64", "FreeBSD"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(EndpointProduct::systemNameOf(c.description).c_str(), c.name);
    }
    EXPECT_STREQ(EndpointProduct::productVersion("1.0.0", "Linux").c_str(), "1.0.0 (Linux)");
    // The services keep their OS code; peers are told the system we run on.
    EXPECT_STREQ(UniSysInfo::getOSTypeName(UniSysInfo::getOSType()), "OS X");
    EXPECT_STREQ(EndpointProduct::productVersion("1.0.0").c_str(), "1.0.0 (Linux)");
}

}  // namespace

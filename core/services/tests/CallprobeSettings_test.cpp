// callprobe keeps its settings in the configuration store: --settings loads
// and applies the file (the registrar of --register, its password saved
// protected), prints the store's lines and the requests of the apply, and
// --print-settings shows what differs from the defaults with every secret
// hidden.
#include <gtest/gtest.h>

#include <string>

#include "services/secret/ProtectedValues.h"
#include "support/StoreFixture.h"
#include "testsupport/CallprobeDataHome.h"
#include "testsupport/LoopbackTestSupport.h"

namespace {

std::string runProbe(const std::string& args, int* status) {
    return callprobe_test::runCallprobe(args, status, "CALLPROBE_PASSWORD=probe-secret-1 ");
}

TEST(CallprobeSettings, AppliesPrintsAndProtects) {
#ifndef UNI_CALLPROBE_PATH
    GTEST_SKIP() << "callprobe is not built with these tests";
#endif
    // A file that chooses the local address automatically.
    StoreFixture fixture("forced.ini");
    int status = -1;
    const std::string out = runProbe(
        "--settings " + fixture.path() + " --register sip:alice@127.0.0.1:5999 --print-settings",
        &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("settings Config file is \"" + fixture.path() + "\""), std::string::npos)
        << out;
    EXPECT_NE(out.find("GuessLocalAddress(): auto: target host: \"127.0.0.1\" (127.0.0.1)."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("settings local address for the registrar 127.0.0.1: 127.0.0.1"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("settings core event init_endpoint_sip"), std::string::npos) << out;
    EXPECT_NE(out.find("settings SIP_registrar = 127.0.0.1"), std::string::npos) << out;
    EXPECT_NE(out.find("settings SIP_authPassword = ***"), std::string::npos) << out;
    EXPECT_EQ(out.find("probe-secret-1"), std::string::npos) << out;
    EXPECT_EQ(fixture.key("curSIP_authPassword").rfind(ProtectedValues::MARKER, 0), 0u);
    EXPECT_EQ(fixture.text().find("probe-secret-1"), std::string::npos);
    EXPECT_EQ(out.substr(out.size() - 5), "PASS\n");

    // The store never creates its file: a missing one is a bad argument.
    const std::string missing =
        runProbe("--settings " + fixture.path() + ".none --print-settings", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2) << missing;
    EXPECT_NE(missing.find("FAIL: --settings: cannot read"), std::string::npos) << missing;
}

}  // namespace

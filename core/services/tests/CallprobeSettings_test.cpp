// callprobe keeps its settings in the configuration store: --settings loads
// and applies the file (the registrar of --register, its password saved
// protected), prints the store's lines and the requests of the apply, and
// --print-settings shows what differs from the defaults with every secret
// hidden.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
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
    // A run that applies (the registrar on a closed TCP port refuses at
    // once: the run fails, the apply has been saved).
    const std::string out = runProbe(
        "--settings " + fixture.path() + " --register 'sip:alice@127.0.0.1:5999;transport=tcp'",
        &status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << out;
    EXPECT_NE(out.find("FAIL: the registration failed"), std::string::npos) << out;
    EXPECT_NE(out.find("settings Config file is \"" + fixture.path() + "\""), std::string::npos)
        << out;
    EXPECT_NE(out.find("GuessLocalAddress(): auto: target host: \"127.0.0.1\" (127.0.0.1)."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("settings local address for the registrar 127.0.0.1: 127.0.0.1"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("settings core event init_endpoint_sip"), std::string::npos) << out;
    EXPECT_NE(out.find("settings saved to " + fixture.path()), std::string::npos) << out;
    EXPECT_EQ(out.find("probe-secret-1"), std::string::npos) << out;
    EXPECT_EQ(fixture.key("curSIP_authPassword").rfind(ProtectedValues::MARKER, 0), 0u);
    EXPECT_EQ(fixture.text().find("probe-secret-1"), std::string::npos);

    // Printing reads only: what the apply saved is shown, the file stays
    // as it was, to the byte and its mode.
    ::chmod(fixture.path().c_str(), 0644);
    const std::string before = fixture.text();
    const std::string printed =
        runProbe("--settings " + fixture.path() + " --print-settings", &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << printed;
    EXPECT_NE(printed.find("settings SIP_registrar = 127.0.0.1"), std::string::npos) << printed;
    EXPECT_NE(printed.find("settings SIP_authPassword = ***"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("probe-secret-1"), std::string::npos) << printed;
    EXPECT_EQ(printed.substr(printed.size() - 5), "PASS\n");
    EXPECT_EQ(fixture.text(), before);
    struct stat mode {};
    ASSERT_EQ(::stat(fixture.path().c_str(), &mode), 0);
    EXPECT_EQ(mode.st_mode & 0777, 0644u);

    // The store never creates its file: a missing one is a bad argument.
    const std::string missing =
        runProbe("--settings " + fixture.path() + ".none --print-settings", &status);
    EXPECT_EQ(WEXITSTATUS(status), 2) << missing;
    EXPECT_NE(missing.find("FAIL: --settings: cannot read"), std::string::npos) << missing;
}

// Each value the store does not take as found is said with its key, the
// value found and the value used; a file of no section of ours is said too.
TEST(CallprobeSettings, ValuesNotTakenAsFoundAreSaid) {
#ifndef UNI_CALLPROBE_PATH
    GTEST_SKIP() << "callprobe is not built with these tests";
#endif
    StoreFixture fixture("forced.ini");
    {
        std::ofstream file(fixture.path(), std::ios::trunc);
        file << "[QUENBIT]\ncurRTPportLow = banana\ncurSIP_localport = -7\n";
    }
    int status = -1;
    const std::string out = runProbe("--settings " + fixture.path() + " --print-settings", &status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("settings curRTPportLow: the value \"banana\" found is not a port (0 to "
                       "65535); the value used is \"4000\"."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("settings curSIP_localport: the value \"-7\" found is not a port (0 to "
                       "65535); the value used is \"5060\"."),
              std::string::npos)
        << out;

    {
        std::ofstream file(fixture.path(), std::ios::trunc | std::ios::binary);
        for (int i = 0; i < 3000; ++i) file.put(static_cast<char>((i * 7919 + 13) % 251));
    }
    const std::string noise =
        runProbe("--settings " + fixture.path() + " --print-settings", &status);
    EXPECT_NE(noise.find("The file holds no key of the section ["), std::string::npos) << noise;
}

}  // namespace

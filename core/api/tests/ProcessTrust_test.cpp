// Every TLS client of this test binary trusts the process's test CA, which
// the first client reads once: the CA is made before any test runs, so the
// order in which suites start TLS clients does not matter (a core's call
// tests before the carrier's sign-in left its login service untrusted).

#include <gtest/gtest.h>

#include "testsupport/OpensslTool.h"

namespace {

class ProcessTrust : public ::testing::Environment {
public:
    void SetUp() override { openssl_tool::processTestPki(); }
};

::testing::Environment* const kProcessTrust = ::testing::AddGlobalTestEnvironment(new ProcessTrust);

}  // namespace

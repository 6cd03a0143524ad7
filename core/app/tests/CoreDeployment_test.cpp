// The deployment file's flags: "1" as its description writes it, or "true";
// anything else leaves the client standalone.
#include <gtest/gtest.h>

#include <string>

#include "app/core/CoreDeployment.h"
#include "support/AppTestFolders.h"

namespace {

TEST(CoreDeployment, FlagsReadAsTheFileDescribesThem) {
    const struct {
        const char* text;
        bool carrier;
        bool pellamor;
    } rows[] = {
        {"carrierProvisioning = 1\npellamorService = 1\n", true, true},
        {"carrierProvisioning=true\npellamorService=TRUE\n", true, true},
        {"carrierProvisioning=1\n", true, false},
        {"carrierProvisioning=0\npellamorService=1\n", false, false},
        {"carrierProvisioning=yes\n", false, false},
        {"serverList=$user_defined$\n", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        AppTestFolders folders;
        folders.writeResource(CoreDeployment::FILE_NAME, row.text);
        const DeploymentSettings settings = CoreDeployment::read(nullptr);
        EXPECT_EQ(settings.carrierProvisioning, row.carrier);
        EXPECT_EQ(settings.pellamorService, row.pellamor);
    }
    AppTestFolders none;
    EXPECT_FALSE(CoreDeployment::read(nullptr).carrierProvisioning);
}

}  // namespace

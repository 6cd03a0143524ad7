#pragma once

// What the core says of itself to the servers it talks to: the application
// version and build in the provisioning request and the update check, and the
// platform kind name in every text that names the platform ("platform",
// "softwareOS"). The platform is named after the system the core runs on.
namespace CoreIdentity {

constexpr const char* VERSION = "9.15.375";
constexpr const char* BUILD = "375";
constexpr const char* PLATFORM_KIND_NAME = "Linux";

}  // namespace CoreIdentity

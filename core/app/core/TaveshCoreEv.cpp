#include "app/core/TaveshCoreEv.h"

#include <cstring>

namespace {

struct KindName {
    int kind;
    const char* name;
};

// In kind order; 9 and 10 are not assigned.
constexpr KindName kKinds[] = {
    {TaveshCoreEv::KIND_INIT_ENDPOINT_SIP, "init_endpoint_sip"},
    {TaveshCoreEv::KIND_INIT_ENDPOINT_EMU, "init_endpoint_emu"},
    {TaveshCoreEv::KIND_INIT_REALTUNNELCLIENT, "init_realtunnelclient"},
    {TaveshCoreEv::KIND_UNINIT_ENDPOINT_SIP, "uninit_endpoint_sip"},
    {TaveshCoreEv::KIND_UNINIT_ENDPOINT_EMU, "uninit_endpoint_emu"},
    {TaveshCoreEv::KIND_UNINIT_REALTUNNELCLIENT, "uninit_realtunnelclient"},
    {TaveshCoreEv::KIND_TCS_RECOVER_REGISTRATION, "tcs_recover_registration"},
    {TaveshCoreEv::KIND_NOTIFICATION_STOPPED, "notification_stopped"},
    {TaveshCoreEv::KIND_INIT_ENDPOINT_SIP_AFTER_RANDOM_DELAY,
     "init_endpoint_sip_after_random_delay"},
    {TaveshCoreEv::KIND_SET_ENDPOINT_USERNAME_AND_PASSWORD, "set_endpoint_username_and_password"},
    {TaveshCoreEv::KIND_REINIT_ENDPOINT_SIP, "reinit_endpoint_sip"},
    {TaveshCoreEv::KIND_INIT_CLUSTERPROBE_DNS, "init_clusterprobe_dns"},
    {TaveshCoreEv::KIND_UNINIT_CLUSTERPROBE_DNS, "uninit_clusterprobe_dns"},
};

}  // namespace

const char* TaveshCoreEv::getName(int kind) {
    for (const KindName& row : kKinds)
        if (row.kind == kind) return row.name;
    return "?";
}

int TaveshCoreEv::getKind(const char* name) {
    if (name == nullptr) return 0;
    for (const KindName& row : kKinds)
        if (std::strcmp(row.name, name) == 0) return row.kind;
    return 0;
}

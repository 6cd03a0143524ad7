#pragma once

#include <cstdint>
#include <functional>

#include "base/event/EvEvent.h"
#include "base/event/EvEventDescriptor.h"
#include "base/text/UniStr.h"

class EndpointHandler;

// The kind of every core event. The core's handler recognises its events by
// this type id; the core owns one instance for its whole life.
class TaveshCoreEvDesc : public EvNullEventDescriptor {
public:
    static constexpr uint32_t TYPE_ID = 0x36C47852;
    static constexpr const char* NAME = "TaveshCoreEvent";

    uint32_t getId() const override { return TYPE_ID; }
    const char* getName() const override { return NAME; }
};

// One maintenance action for the core's event thread: a kind (KIND_*) and
// its parameter text. Kind 12 also names the endpoint handler whose
// credentials it sets (compared for identity only: no reference is held)
// with the user name and the password. The kind is also the event's value.
//
// Reference counted like every event: the poster releases its reference
// once the producer has it.
class TaveshCoreEv : public EvEvent {
public:
    static constexpr int KIND_INIT_ENDPOINT_SIP = 1;
    static constexpr int KIND_INIT_ENDPOINT_EMU = 2;
    static constexpr int KIND_INIT_REALTUNNELCLIENT = 3;
    static constexpr int KIND_UNINIT_ENDPOINT_SIP = 4;
    static constexpr int KIND_UNINIT_ENDPOINT_EMU = 5;
    static constexpr int KIND_UNINIT_REALTUNNELCLIENT = 6;
    static constexpr int KIND_TCS_RECOVER_REGISTRATION = 7;
    static constexpr int KIND_NOTIFICATION_STOPPED = 8;
    static constexpr int KIND_INIT_ENDPOINT_SIP_AFTER_RANDOM_DELAY = 11;
    static constexpr int KIND_SET_ENDPOINT_USERNAME_AND_PASSWORD = 12;
    static constexpr int KIND_REINIT_ENDPOINT_SIP = 13;
    static constexpr int KIND_INIT_CLUSTERPROBE_DNS = 14;
    static constexpr int KIND_UNINIT_CLUSTERPROBE_DNS = 15;

    // The parameter texts of kind 1 (compared without regard to case) and
    // the failure text of kind 12.
    static constexpr const char* PARAM_ALREADY_PROVISIONED = "alreadyProvisioned";
    static constexpr const char* PARAM_NEED_TUNNEL = "needTunnel";
    static constexpr const char* PARAM_FAILED = "failed";

    TaveshCoreEv(void* producer, TaveshCoreEvDesc* descriptor, int kind, const UniStr& params)
        : EvEvent(producer, descriptor, kind), kind(kind), params(params) {}

    // The kind's name of the table, "?" for a number outside it.
    static const char* getName(int kind);
    // The kind of a name (exact, case-sensitive), 0 for a name not in the
    // table.
    static int getKind(const char* name);

    // The descriptor lists no parameters: the fields carry them.
    const void* getParamData(int /*index*/) const override { return nullptr; }

    const int kind;
    const UniStr params;
    EndpointHandler* endpointHandler = nullptr;
    UniStr username;
    UniStr password;
    // Set on a task (kind 0, no action of the table): what runs in its place,
    // after every event posted before it.
    std::function<void()> task;

protected:
    ~TaveshCoreEv() override = default;
};

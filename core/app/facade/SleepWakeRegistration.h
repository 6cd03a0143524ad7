#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/iokit/SystemPower.h"

// The facade's registration for the system's sleep and wake: the power
// notifications of platform/iokit, answered as the facade answers them. A
// coming sleep is reported as OS event 0 and allowed only once the report has
// returned, so the system waits for it; the wake after it is OS event 1. Every
// other message is ignored and not answered.
//
// Threads: open and close on the facade's starting thread; the reports run on
// the power layer's own thread.
class SleepWakeRegistration : public SystemPowerListener {
public:
    // 0 suspend, 1 resume.
    using OSEventHandler = std::function<void(int event)>;

    explicit SleepWakeRegistration(OSEventHandler handler) : handler_(std::move(handler)) {}
    ~SleepWakeRegistration() { close(); }
    SleepWakeRegistration(const SleepWakeRegistration&) = delete;
    SleepWakeRegistration& operator=(const SleepWakeRegistration&) = delete;

    // who: the name logind shows for the inhibitor. False, with the reason in
    // getError(), when the notifications can't be had.
    bool open(const char* who);
    void close() { power_.close(); }
    bool isOpen() const { return power_.isOpen(); }
    const std::string& getError() const { return power_.lastError(); }

    void onSystemPower(uint32_t messageType, intptr_t argument) override;

private:
    OSEventHandler handler_;
    SystemPower power_;
};

#pragma once

#include <cstdint>
#include <memory>
#include <string>

// The system's sleep and wake notifications, from logind on the system bus
// (org.freedesktop.login1): the messages keep the platform library's types,
// so that the core answers them as it answers the library.
//
// While open the layer holds a "sleep" delay inhibitor, so the system waits
// for us before it sleeps. logind's PrepareForSleep(true) is delivered as
// kIOMessageSystemWillSleep; the inhibitor is released when the listener
// allows the change (allowPowerChange), which it does once it has handled
// the message, so the system sleeps only after that. PrepareForSleep(false)
// takes a new inhibitor for the next sleep and is delivered as
// kIOMessageSystemHasPoweredOn. Signals of any sender but logind's are
// ignored.
//
// Threads: open and close on the owner's thread; the messages are delivered
// on the layer's own thread ("SystemPower"), one at a time; allowPowerChange
// from any thread. close waits for a delivery in progress, so it must not be
// called from the listener.
constexpr uint32_t kIOMessageCanSystemSleep = 0xe0000270;
constexpr uint32_t kIOMessageSystemWillSleep = 0xe0000280;
constexpr uint32_t kIOMessageSystemHasPoweredOn = 0xe0000300;

class SystemPowerListener {
public:
    // argument: the notification's number, to hand to allowPowerChange.
    virtual void onSystemPower(uint32_t messageType, intptr_t argument) = 0;

protected:
    ~SystemPowerListener() = default;
};

class SystemPower {
public:
    SystemPower();
    ~SystemPower();
    SystemPower(const SystemPower&) = delete;
    SystemPower& operator=(const SystemPower&) = delete;

    // Connects to the system bus, takes the inhibitor in the name of who
    // (why: the reason logind shows), follows PrepareForSleep and starts the
    // thread. False, with nothing kept and the reason in lastError(), when
    // the bus, logind or the inhibitor can't be had. who and why are copied.
    bool open(SystemPowerListener* listener, const char* who, const char* why);
    // Releases the inhibitor held for the sleep notification argument; the
    // system may sleep now. Nothing for another or an old notification.
    void allowPowerChange(intptr_t argument);
    // Stops following, releases the inhibitor and disconnects. Nothing when
    // not open.
    void close();

    bool isOpen() const;
    // Whether a delay inhibitor is held now.
    bool holdsInhibitor() const;
    const std::string& lastError() const { return lastError_; }

private:
    class Session;
    std::unique_ptr<Session> session_;
    std::string lastError_;
};

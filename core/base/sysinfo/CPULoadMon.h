#pragma once

#include <cstddef>
#include <cstdint>

#include "base/event/EvEvent.h"
#include "base/event/EvEventProducer.h"
#include "base/object/Runnable.h"
#include "base/thread/UniMutex.h"
#include "base/thread/UniThread.h"

class UniLogger;

// The kind of the monitor's event: "CPULoad", one int32 parameter
// "Current Load" in "%".
class CPULoadMonEvDesc : public EvEventDescriptor {
public:
    static constexpr uint32_t kId = 0x0C8810AD;

    uint32_t getId() const override { return kId; }
    const char* getName() const override { return "CPULoad"; }
    int getParamCount() const override { return 1; }
    const char* getParamName(int index) const override {
        return index == 0 ? "Current Load" : nullptr;
    }
    const char* getParamUnit(int index) const override { return index == 0 ? "%" : nullptr; }
    int getParamType(int index) const override { return index == 0 ? PARAM_INT32 : PARAM_NONE; }
};

// The monitor's event: source = the monitor, value = the sampling time in
// milliseconds, parameter 0 = the load in percent.
class CPULoadMonEv : public EvEvent {
public:
    CPULoadMonEv(void* monitor, EvEventDescriptor* descriptor) : EvEvent(monitor, descriptor, 0) {}

    void setLoad(int32_t load) { load_ = load; }
    const void* getParamData(int index) const override { return index == 0 ? &load_ : nullptr; }

private:
    int32_t load_ = 0;
};

// The process-wide processor load monitor: its "CPULoadMon" thread samples
// the load of all processors every 250 ms and raises "CPULoad" to its
// listeners (synchronously, on that thread). The load is the share of busy
// ticks among all ticks since the previous sample, summed over the processors.
//
// On Linux the ticks are the "cpuN" lines of /proc/stat: user, nice, system,
// irq and softirq count as busy; idle and iowait as idle; steal (another
// guest's time) is not counted, and guest time is already inside user.
class CPULoadMon : public EvEventProducer, public Runnable {
public:
    static constexpr int kSampleIntervalMs = 250;

    // Created on first use and never destroyed.
    static CPULoadMon* getInstance();

    // The load in percent: the last sample when it is under 250 ms old, else
    // a new sample.
    int getCurrentLoad();

    void run() override;

    // Sums the "cpuN" lines of a /proc/stat text into busy and total ticks
    // (32-bit sums that wrap like the counters). Reads at most length bytes;
    // false when the text holds no well-formed "cpuN" line.
    static bool sumProcStatTicks(const char* text, size_t length, uint32_t& busy, uint32_t& total);
    // (busy - prevBusy) * 100 / (total - prevTotal), differences in unsigned
    // 32 bits, rounded to nearest (ties to even), at most 100; 0 when no tick passed.
    static int loadPercent(uint32_t busy, uint32_t total, uint32_t prevBusy, uint32_t prevTotal);

private:
    CPULoadMon();
    ~CPULoadMon() override;

    // Reads the platform counters and updates the previous values; the load since
    // the last sample (the last load when the counters cannot be read). Under
    // sampleMutex_.
    int sample();
    // Under sampleMutex_: lastLoad_, sampled anew when older than 250 ms.
    int currentLoadLocked(int64_t nowMs);

    UniThread* thread_ = nullptr;
    UniLogger* logger_;
    CPULoadMonEvDesc descriptor_;
    int64_t lastSampleMs_ = 0;
    int lastLoad_ = 0;
    uint32_t prevTotalTicks_ = 0;
    uint32_t prevBusyTicks_ = 0;
    UniMutex sampleMutex_;  // the sample state, shared with getCurrentLoad callers
};

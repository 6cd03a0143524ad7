#include "base/sysinfo/CPULoadMon.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/logging/UniLogger.h"
#include "base/text/TextScan.h"
#include "base/time/MillisecondClock.h"

namespace {

constexpr const char* kProcStatPath = "/proc/stat";
// Fields of a "cpuN" line in their kernel order; older kernels give only the first four.
constexpr int kMinFields = 4;
constexpr int kMaxFields = 10;
enum Field { USER, NICE, SYSTEM, IDLE, IOWAIT, IRQ, SOFTIRQ, STEAL, GUEST, GUEST_NICE };

// Parses the counters of one "cpuN" line [begin, end) into fields; the number
// read, or -1 when the line is not a per-processor line or is malformed.
int parseCpuLine(const char* begin, const char* end, uint64_t (&fields)[kMaxFields]) {
    const char* p = begin;
    if (end - p < 4 || std::strncmp(p, "cpu", 3) != 0 || !text_scan::isDigit(p[3])) return -1;
    p += 3;
    while (p < end && text_scan::isDigit(*p)) ++p;
    int count = 0;
    while (p < end) {
        if (*p == ' ' || *p == '\t' || *p == '\r') {
            ++p;
            continue;
        }
        if (!text_scan::isDigit(*p) || count == kMaxFields) return -1;
        uint64_t value = 0;
        while (p < end && text_scan::isDigit(*p)) {
            value = value * 10 + static_cast<uint64_t>(*p++ - '0');
        }
        fields[count++] = value;
    }
    return count >= kMinFields ? count : -1;
}

// The "cpu" lines at the top of /proc/stat (the aggregate line included; the
// parser skips it). Reading stops at the first other line, before the long ones.
bool readProcStatCpuLines(std::string& text) {
    FILE* file = std::fopen(kProcStatPath, "r");
    if (!file) return false;
    char line[512];
    while (std::fgets(line, sizeof line, file)) {
        if (std::strncmp(line, "cpu", 3) != 0) break;
        text += line;
    }
    std::fclose(file);
    return !text.empty();
}

}  // namespace

bool CPULoadMon::sumProcStatTicks(const char* text, size_t length, uint32_t& busy,
                                  uint32_t& total) {
    busy = 0;
    total = 0;
    if (!text) return false;
    bool found = false;
    const char* end = text + length;
    for (const char* line = text; line < end;) {
        const void* newline = std::memchr(line, '\n', static_cast<size_t>(end - line));
        const char* lineEnd = newline ? static_cast<const char*>(newline) : end;
        uint64_t f[kMaxFields] = {};
        if (parseCpuLine(line, lineEnd, f) > 0) {
            // Guest time is already inside user; steal belongs to other guests.
            const uint64_t lineBusy = f[USER] + f[NICE] + f[SYSTEM] + f[IRQ] + f[SOFTIRQ];
            const uint64_t lineIdle = f[IDLE] + f[IOWAIT];
            busy += static_cast<uint32_t>(lineBusy);
            total += static_cast<uint32_t>(lineBusy + lineIdle);
            found = true;
        }
        line = lineEnd + 1;
    }
    return found;
}

int CPULoadMon::loadPercent(uint32_t busy, uint32_t total, uint32_t prevBusy, uint32_t prevTotal) {
    const uint32_t busyTicks = busy - prevBusy;
    const uint32_t allTicks = total - prevTotal;
    if (allTicks == 0) return 0;
    const double load = std::nearbyint(busyTicks * 100.0 / allTicks);
    return load > 100.0 ? 100 : static_cast<int>(load);
}

CPULoadMon* CPULoadMon::getInstance() {
    static CPULoadMon* instance = new CPULoadMon();
    return instance;
}

CPULoadMon::CPULoadMon() : EvEventProducer(false), logger_(UniLogger::getLogger("CPULoadMon")) {
    {
        // Primes the previous counters; this load covers the time since boot.
        std::lock_guard<UniMutex> guard(sampleMutex_);
        lastLoad_ = sample();
        lastSampleMs_ = MillisecondClock::monotonicNowMs64();
    }
    thread_ = new UniThread(this, 3, 512);
    thread_->setName("CPULoadMon");
    thread_->start();
}

CPULoadMon::~CPULoadMon() {
    if (thread_) thread_->stop(true);
    uniReleaseAndClear(thread_);
}

int CPULoadMon::sample() {
    uint32_t busy = 0;
    uint32_t total = 0;
    std::string text;
    // Without counters there is no new load: counting the failure as zero
    // ticks would make the next differences meaningless.
    if (!readProcStatCpuLines(text) || !sumProcStatTicks(text.data(), text.size(), busy, total)) {
        return lastLoad_;
    }
    const int load = loadPercent(busy, total, prevBusyTicks_, prevTotalTicks_);
    prevBusyTicks_ = busy;
    prevTotalTicks_ = total;
    return load;
}

int CPULoadMon::currentLoadLocked(int64_t nowMs) {
    if (static_cast<uint32_t>(nowMs - lastSampleMs_) < static_cast<uint32_t>(kSampleIntervalMs)) {
        return lastLoad_;
    }
    lastLoad_ = sample();
    lastSampleMs_ = nowMs;
    return lastLoad_;
}

int CPULoadMon::getCurrentLoad() {
    std::lock_guard<UniMutex> guard(sampleMutex_);
    return currentLoadLocked(MillisecondClock::monotonicNowMs64());
}

void CPULoadMon::run() {
    logger_->info("Thread started.");
    CPULoadMonEv* event = new CPULoadMonEv(this, &descriptor_);
    while (!isStopRequested()) {
        const int64_t now = MillisecondClock::monotonicNowMs64();
        int load;
        {
            std::lock_guard<UniMutex> guard(sampleMutex_);
            load = currentLoadLocked(now);
        }
        {
            std::lock_guard<UniMutex> guard(producerMutex());
            event->setLoad(load);
            event->setValue(static_cast<int>(static_cast<uint32_t>(now)));
            raiseEvent(event);
        }
        UniThread::sleepMs(kSampleIntervalMs);
    }
    event->release();
    logger_->info("Thread stopped.");
}

#include "echocanceller/tools/Rozer.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

void rozerWriteStdout(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

std::atomic<RozerMessageCallback> rozerCallback{&rozerWriteStdout};

// Formats into the calling thread's buffer; a message that does not fit ends
// in the cut marker. Returns the untruncated length.
int rozerFormat(char* buffer, const char* format, va_list args) {
    const int length = std::vsnprintf(buffer, kRozerMessageBufferSize, format, args);
    if (length < 0) {
        buffer[0] = '\0';
        return 0;
    }
    if (length >= kRozerMessageBufferSize) {
        const size_t marker = std::strlen(kRozerCutMarker);
        std::memcpy(buffer + kRozerMessageBufferSize - 1 - marker, kRozerCutMarker, marker + 1);
    }
    return length;
}

thread_local char rozerBuffer[kRozerMessageBufferSize];

struct RozerTables {
    float log2[kLog2TableSize];
    float exp2[kExp2TableSize];
    float sine[kSineTableSize];
};

const RozerTables& rozerTables() {
    static RozerTables tables;
    static std::once_flag once;
    std::call_once(once, [] {
        for (int i = 0; i < kLog2TableSize; ++i)
            tables.log2[i] = std::log(1.0f + static_cast<float>(i) * 0.00390625f) * 1.442695f;
        for (int i = 0; i < kExp2TableSize; ++i)
            tables.exp2[i] = std::pow(2.0f, static_cast<float>(i) * 0.00390625f);
        float angle = 0.0f;
        for (int i = 0; i < kSineTableSize; ++i) {
            tables.sine[i] = std::sin(angle);
            angle += 0.09817477f;
        }
    });
    return tables;
}

}  // namespace

void SetMessageCallback(RozerMessageCallback routine) {
    rozerCallback.store(routine);
}

RozerMessageCallback GetMessageCallback() {
    return rozerCallback.load();
}

int PrintMessageV(const char* format, va_list args) {
    const int length = rozerFormat(rozerBuffer, format, args);
    if (RozerMessageCallback routine = rozerCallback.load()) routine(rozerBuffer);
    return length;
}

int PrintMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = PrintMessageV(format, args);
    va_end(args);
    return length;
}

int PrintWarning(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = rozerFormat(rozerBuffer, format, args);
    va_end(args);
    if (RozerMessageCallback routine = rozerCallback.load()) {
        routine("WARNING: ");
        routine(rozerBuffer);
        routine("\n");
    }
    return length;
}

void PrintFatal(const char* format, ...) {
    va_list args;
    va_start(args, format);
    rozerFormat(rozerBuffer, format, args);
    va_end(args);
    if (RozerMessageCallback routine = rozerCallback.load()) {
        routine("FATAL ERROR: ");
        routine(rozerBuffer);
        routine("\n");
    }
    std::exit(-1);
}

void RozerAssertFailed(const char* expression, const char* function, const char* unit, int line) {
    PrintMessage("Assertion failed: %s, function %s, file %s, line %d \n", expression, function,
                 unit, line);
    std::exit(-1);
}

const char* GetToolsVersion() {
    return "01.16K";
}
const char* GetToolsDate() {
    return "01/10/15";
}

const float* Log2Table() {
    return rozerTables().log2;
}
const float* Exp2Table() {
    return rozerTables().exp2;
}
const float* SineTable() {
    return rozerTables().sine;
}

float FastLog2(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const int exponent = static_cast<int>((bits >> 23) & 0xFF) - 127;
    return static_cast<float>(exponent) + Log2Table()[(bits >> 15) & 0xFF];
}

float PowerToDb(float power) {
    return 10.0f * std::log10(std::clamp(power, 1e-12f, 1e12f));
}

float AmplitudeToDb(float amplitude) {
    return 20.0f * std::log10(std::clamp(amplitude, 1e-6f, 1e6f));
}

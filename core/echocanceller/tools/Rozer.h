#pragma once

#include <cstdarg>

// The smallest services of the canceller's tool library: the text output
// through which the whole canceller prints answers, warnings and failed
// checks, the library's version texts, and the read-only lookup tables.
//
// Every message is formatted into a bounded buffer of the calling thread, so
// two threads printing at once never share or overrun a buffer; a message
// longer than the buffer is cut and ends in kRozerCutMarker. The output
// routine is process-wide: the host installs it once.

using RozerMessageCallback = void (*)(const char* text);

constexpr int kRozerMessageBufferSize = 256;
constexpr const char* kRozerCutMarker = "[...]";

// Replaces the output routine; nullptr silences every message. The default
// writes the text unchanged to standard output.
void SetMessageCallback(RozerMessageCallback routine);
RozerMessageCallback GetMessageCallback();

// Formats printf-style and hands the text to the output routine; returns the
// length the whole message would have had.
int PrintMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));
int PrintMessageV(const char* format, va_list args);
// "WARNING: ", the message and "\n", as three texts.
int PrintWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "FATAL ERROR: ", the message and "\n", then the process ends with status -1.
// Only for programming errors of the hosting program; conditions reachable at
// run time warn and switch their facility off instead.
[[noreturn]] void PrintFatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
// A failed internal check: "Assertion failed: <expression>, function <f>, file
// <unit>, line <n> \n", then the process ends with status -1.
[[noreturn]] void RozerAssertFailed(const char* expression, const char* function, const char* unit,
                                    int line);

inline void RozerCheck(bool condition, const char* expression, const char* function,
                       const char* unit, int line) {
    if (!condition) RozerAssertFailed(expression, function, unit, line);
}

const char* GetToolsVersion();  // "01.16K"
const char* GetToolsDate();     // "01/10/15"

// Read-only tables, built once per process on first use.
//   log2: entry i = log2(1 + i/256); exp2: entry i = 2^(i/256);
//   sine: entry i = sin(i * pi/32), one period in 64 steps.
constexpr int kLog2TableSize = 256;
constexpr int kExp2TableSize = 256;
constexpr int kSineTableSize = 64;
const float* Log2Table();
const float* Exp2Table();
const float* SineTable();

// Fast base-2 logarithm of a positive float: exponent plus the table entry of
// the mantissa's 8 leading bits.
float FastLog2(float value);

// The canceller's dB readings: 10*log10 of a power clamped to 1e-12..1e12 and
// 20*log10 of an amplitude clamped to 1e-6..1e6.
float PowerToDb(float power);
float AmplitudeToDb(float amplitude);

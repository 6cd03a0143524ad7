// The core's strings against std::string doing the same work: construction and
// copies of short (inline) and long (heap) texts, and appending.
#include <benchmark/benchmark.h>

#include <string>

#include "base/text/UniStr.h"
#include "base/text/UniStrBuf.h"

namespace {

// Texts reached through a pointer the optimiser cannot see through.
const char* tinyText() {
    static const char* text = "To: bob";  // 7 bytes: inside std::string's own buffer too
    benchmark::DoNotOptimize(text);
    return text;
}

const char* shortText() {
    static const char* text = "Content-Length: 42";  // 18 bytes: inline / SSO-sized or near
    benchmark::DoNotOptimize(text);
    return text;
}

const char* mediumText() {
    static const char* text = "sip:alice@example.com;transport=tls";  // 35 bytes
    benchmark::DoNotOptimize(text);
    return text;
}

const char* longText() {
    static const std::string text(300, 'L');
    const char* p = text.c_str();
    benchmark::DoNotOptimize(p);
    return p;
}

// --- construction from a NUL-terminated text ------------------------------------

template <typename S>
void constructFrom(benchmark::State& state, const char* (*source)()) {
    const char* text = source();
    for (auto _ : state) {
        S s(text);
        benchmark::DoNotOptimize(s);
    }
}

void BM_UniStr_ConstructTiny(benchmark::State& s) {
    constructFrom<UniStr>(s, tinyText);
}
void BM_StdString_ConstructTiny(benchmark::State& s) {
    constructFrom<std::string>(s, tinyText);
}
void BM_UniStr_ConstructShort(benchmark::State& s) {
    constructFrom<UniStr>(s, shortText);
}
void BM_StdString_ConstructShort(benchmark::State& s) {
    constructFrom<std::string>(s, shortText);
}
void BM_UniStr_ConstructMedium(benchmark::State& s) {
    constructFrom<UniStr>(s, mediumText);
}
void BM_StdString_ConstructMedium(benchmark::State& s) {
    constructFrom<std::string>(s, mediumText);
}
void BM_UniStr_ConstructLong(benchmark::State& s) {
    constructFrom<UniStr>(s, longText);
}
void BM_StdString_ConstructLong(benchmark::State& s) {
    constructFrom<std::string>(s, longText);
}

BENCHMARK(BM_UniStr_ConstructTiny);
BENCHMARK(BM_StdString_ConstructTiny);
BENCHMARK(BM_UniStr_ConstructShort);
BENCHMARK(BM_StdString_ConstructShort);
BENCHMARK(BM_UniStr_ConstructMedium);
BENCHMARK(BM_StdString_ConstructMedium);
BENCHMARK(BM_UniStr_ConstructLong);
BENCHMARK(BM_StdString_ConstructLong);

// --- copies --------------------------------------------------------------------

template <typename S>
void copyOf(benchmark::State& state, const char* (*source)()) {
    const S original(source());
    for (auto _ : state) {
        S copy(original);
        benchmark::DoNotOptimize(copy);
    }
}

void BM_UniStr_CopyTiny(benchmark::State& s) {
    copyOf<UniStr>(s, tinyText);
}
void BM_StdString_CopyTiny(benchmark::State& s) {
    copyOf<std::string>(s, tinyText);
}
void BM_UniStr_CopyShort(benchmark::State& s) {
    copyOf<UniStr>(s, shortText);
}
void BM_StdString_CopyShort(benchmark::State& s) {
    copyOf<std::string>(s, shortText);
}
void BM_UniStr_CopyLong(benchmark::State& s) {
    copyOf<UniStr>(s, longText);
}
void BM_StdString_CopyLong(benchmark::State& s) {
    copyOf<std::string>(s, longText);
}

BENCHMARK(BM_UniStr_CopyTiny);
BENCHMARK(BM_StdString_CopyTiny);
BENCHMARK(BM_UniStr_CopyShort);
BENCHMARK(BM_StdString_CopyShort);
BENCHMARK(BM_UniStr_CopyLong);
BENCHMARK(BM_StdString_CopyLong);

// --- appending a few pieces: the value string's usual use ----------------------------
// "key" + ": " + value + ";" + number, short (inline) and long (heap) value.

template <typename S>
void appendPieces(benchmark::State& state, const char* (*value)()) {
    const char* text = value();
    for (auto _ : state) {
        S s("header-name");
        s += ": ";
        s += text;
        s += ';';
        s += "tag=";
        s += text;
        benchmark::DoNotOptimize(s);
    }
}

void BM_UniStr_AppendShort(benchmark::State& s) {
    appendPieces<UniStr>(s, shortText);
}
void BM_StdString_AppendShort(benchmark::State& s) {
    appendPieces<std::string>(s, shortText);
}
void BM_UniStr_AppendLong(benchmark::State& s) {
    appendPieces<UniStr>(s, longText);
}
void BM_StdString_AppendLong(benchmark::State& s) {
    appendPieces<std::string>(s, longText);
}

BENCHMARK(BM_UniStr_AppendShort);
BENCHMARK(BM_StdString_AppendShort);
BENCHMARK(BM_UniStr_AppendLong);
BENCHMARK(BM_StdString_AppendLong);

// --- building long texts piece by piece: the builder's job -----------------------------

void BM_UniStrBuf_BuildLong(benchmark::State& state) {
    const char* text = mediumText();
    for (auto _ : state) {
        UniStrBuf b;
        for (int i = 0; i < 64; ++i) {
            b.append(text);
            b.append(',');
        }
        benchmark::DoNotOptimize(b);
    }
}

void BM_StdString_BuildLong(benchmark::State& state) {
    const char* text = mediumText();
    for (auto _ : state) {
        std::string b;
        for (int i = 0; i < 64; ++i) {
            b += text;
            b += ',';
        }
        benchmark::DoNotOptimize(b);
    }
}

// The value string with its exact growth, shown for comparison only: repeated
// appends past 128 bytes are what UniStrBuf exists for.
void BM_UniStr_BuildLongExactGrowth(benchmark::State& state) {
    const char* text = mediumText();
    for (auto _ : state) {
        UniStr b;
        for (int i = 0; i < 64; ++i) {
            b += text;
            b += ',';
        }
        benchmark::DoNotOptimize(b);
    }
}

BENCHMARK(BM_UniStrBuf_BuildLong);
BENCHMARK(BM_StdString_BuildLong);
BENCHMARK(BM_UniStr_BuildLongExactGrowth);

// --- numbers -----------------------------------------------------------------------

void BM_UniStrBuf_AppendNumbers(benchmark::State& state) {
    for (auto _ : state) {
        UniStrBuf b;
        for (int i = 0; i < 16; ++i) {
            b.append(i * 7919);
            b.append(' ');
        }
        benchmark::DoNotOptimize(b);
    }
}

void BM_StdString_AppendNumbers(benchmark::State& state) {
    for (auto _ : state) {
        std::string b;
        for (int i = 0; i < 16; ++i) {
            b += std::to_string(i * 7919);
            b += ' ';
        }
        benchmark::DoNotOptimize(b);
    }
}

BENCHMARK(BM_UniStrBuf_AppendNumbers);
BENCHMARK(BM_StdString_AppendNumbers);

}  // namespace

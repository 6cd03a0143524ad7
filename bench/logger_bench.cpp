// The core logger against spdlog: the cost of a call at a disabled level (the
// level test should be all it costs) and lines per second into a file, each
// line laid out as "date|process|level|thread|category<TAB>|message".
//
// Our file appender flushes every line (a crash loses nothing); spdlog is
// measured both with a flush per line (the same promise) and with its default
// buffering.
#include <benchmark/benchmark.h>
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "base/logging/UniLogger.h"
#include "log/appender/UniFileAppender.h"
#include "log/config/UniConfig.h"

namespace {

constexpr const char* kSpdlogPattern = "%Y-%m-%d %H:%M:%S,%e||%l|%t|%n\t|%v";

std::string scratchFile(const char* name) {
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/" + name + "." +
           std::to_string(getpid()) + ".log";
}

void BM_UniLoggerDisabledLevel(benchmark::State& state) {
    static UniLogger logger("bench.disabled");
    logger.setLevel(UniLogger::LEVEL_WARN);
    int i = 0;
    for (auto _ : state) {
        logger.debug("value %d of %s", ++i, "something");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_UniLoggerDisabledLevel);

void BM_SpdlogDisabledLevel(benchmark::State& state) {
    static auto logger = [] {
        auto made = std::make_shared<spdlog::logger>("bench.disabled");
        made->set_level(spdlog::level::warn);
        return made;
    }();
    int i = 0;
    for (auto _ : state) {
        logger->debug("value {} of {}", ++i, "something");
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SpdlogDisabledLevel);

void BM_UniLoggerFileLines(benchmark::State& state) {
    static UniLogger* logger = nullptr;
    static UniFileAppender* appender = nullptr;
    static std::string path;
    if (state.thread_index() == 0) {
        path = scratchFile("uni_logger_bench");
        UniConfig config(nullptr, false, 0);
        config.setStringC("appender.f.File", path.c_str());
        appender = new UniFileAppender(UniStr("f"), &config);
        logger = new UniLogger("bench.file.Client");
        logger->setLevel(UniLogger::LEVEL_INFO);
        logger->addAppender(appender);
    }
    int i = 0;
    for (auto _ : state) logger->info("line %d of the benchmark with some text", ++i);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        delete logger;
        appender->release();
        std::remove(path.c_str());
    }
}
BENCHMARK(BM_UniLoggerFileLines)->Threads(1)->Threads(4)->UseRealTime();

void spdlogFileLines(benchmark::State& state, bool flushEachLine) {
    static std::shared_ptr<spdlog::logger> logger;
    static std::string path;
    if (state.thread_index() == 0) {
        path = scratchFile("spdlog_bench");
        auto sink = std::make_shared<spdlog::sinks::basic_file_sink_mt>(path, true);
        logger = std::make_shared<spdlog::logger>("bench.file.Client", sink);
        logger->set_pattern(kSpdlogPattern);
        logger->set_level(spdlog::level::info);
        if (flushEachLine) logger->flush_on(spdlog::level::trace);
    }
    int i = 0;
    for (auto _ : state) logger->info("line {} of the benchmark with some text", ++i);
    state.SetItemsProcessed(state.iterations());
    if (state.thread_index() == 0) {
        logger->flush();
        logger.reset();
        std::remove(path.c_str());
    }
}

void BM_SpdlogFileLinesFlushed(benchmark::State& state) {
    spdlogFileLines(state, true);
}
BENCHMARK(BM_SpdlogFileLinesFlushed)->Threads(1)->Threads(4)->UseRealTime();

void BM_SpdlogFileLinesBuffered(benchmark::State& state) {
    spdlogFileLines(state, false);
}
BENCHMARK(BM_SpdlogFileLinesBuffered)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

// The log family from two threads at once, before the interface's logger
// exists: the first callers ask the registry one at a time, every line is
// written once, whole, into the one logger. Run under ThreadSanitizer too
// (scripts/tsan.sh).

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/logging/UniLogger.h"
#include "testsupport/LogCapture.h"
#include "ui/state/DataManager.h"

namespace {

using state::DataManager;

// Configures the interface's logger when the registry creates it: level
// DEBUG, a capturing appender; counts how often it was asked.
class CapturingConfigurator : public UniLoggerConfigurator {
public:
    void configure(UniLogger& logger) override {
        if (std::string(logger.getName()) != DataManager::LOG_CATEGORY) return;
        configured.fetch_add(1);
        logger.setLevel(UniLogger::LEVEL_DEBUG);
        logger.addAppender(appender);
    }
    CapturingAppender* appender = new CapturingAppender;
    std::atomic<int> configured{0};
};

bool categoryExists() {
    bool found = false;
    UniLogger::forEachLogger([&](UniLogger& logger) {
        found = found || std::string(logger.getName()) == DataManager::LOG_CATEGORY;
    });
    return found;
}

TEST(StateLogThreads, LinesFromTheMainAndTheDeliveryThreadBeforeTheLoggerExists) {
    const bool existedBefore = categoryExists();
    CapturingConfigurator configurator;
    UniLoggerConfigurator* previous = UniLogger::getConfigurator();
    UniLogger::setConfigurator(&configurator);
    if (existedBefore) {
        // Another suite of this process made it: attach by hand.
        UniLogger* logger = UniLogger::getLogger(DataManager::LOG_CATEGORY);
        logger->setLevel(UniLogger::LEVEL_DEBUG);
        logger->addAppender(configurator.appender);
    }

    constexpr int kLines = 400;
    std::atomic<bool> go{false};
    std::thread delivery([&] {
        while (!go.load()) std::this_thread::yield();
        for (int i = 0; i < kLines; ++i) {
            if (i % 2 == 0) {
                DataManager::log("-[CoreListenerHandler onEvent:]", "delivery %d", i);
            } else {
                DataManager::warn("-[CoreListenerHandler onEvent:]", "delivery %d", i);
            }
        }
    });
    go.store(true);
    for (int i = 0; i < kLines; ++i) {
        if (i % 2 == 0) {
            DataManager::debug("-[DataManager main]", "main %d", i);
        } else {
            DataManager::error("-[DataManager main]", "main %d", i);
        }
    }
    delivery.join();

    UniLogger* logger = UniLogger::getLogger(DataManager::LOG_CATEGORY);
    logger->removeAppender(configurator.appender);
    UniLogger::setConfigurator(previous);
    if (!existedBefore) {
        EXPECT_EQ(configurator.configured.load(), 1);
    }

    std::set<std::string> texts;
    for (const CapturingAppender::Line& line : configurator.appender->lines()) {
        EXPECT_TRUE(texts.insert(line.text).second) << "twice: " << line.text;
    }
    EXPECT_EQ(texts.size(), static_cast<size_t>(2 * kLines));
    for (int i = 0; i < kLines; ++i) {
        EXPECT_EQ(texts.count("-[CoreListenerHandler onEvent:] delivery " + std::to_string(i)), 1u);
        EXPECT_EQ(texts.count("-[DataManager main] main " + std::to_string(i)), 1u);
    }
    EXPECT_EQ(configurator.appender->count("", UniLogger::LEVEL_WARN), kLines / 2);
    EXPECT_EQ(configurator.appender->count("", UniLogger::LEVEL_ERROR), kLines / 2);
    configurator.appender->release();
}

}  // namespace

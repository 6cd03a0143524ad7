// The logging configuration: the process-wide "unilog.cfg" state behind the
// static configuration operations of UniLogger. The core logger (core_base)
// only knows the UniLoggerConfigurator seam; this file installs itself there
// on first use and then decides the level and appenders of every logger.
//
// Lock order: the registry lock, then the configuration lock or one logger's
// mutex, then one appender's mutex. The observer lock is only ever taken
// alone: stopping the observer waits for a reconfiguration running on its
// thread, which takes the registry lock.

#include <atomic>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/file/UniPath.h"
#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"
#include "base/thread/UniMutex.h"
#include "log/appender/UniAndroidLogCatAppender.h"
#include "log/appender/UniConsoleAppender.h"
#include "log/appender/UniDailyRollingFileAppender.h"
#include "log/appender/UniFileAppender.h"
#include "log/appender/UniPeriodicRollingFileAppender.h"
#include "log/config/ConfigFileObserver.h"
#include "log/config/FileChangedEventHandler.h"
#include "log/config/UniConfig.h"

// Re-applies the configuration when the watched file changes; runs on the
// observer's thread.
class UniLogger::UniLoggerConfigFileChangedEventHandler : public FileChangedEventHandler {
public:
    void onFileChanged(void* /*userData*/) override { UniLogger::reconfigureAll(); }
};

namespace {

constexpr int kObserverPollMs = 500;
constexpr const char* kCategoryPrefix = "category.";
constexpr const char* kRootCategoryKey = "rootCategory";

// Every live appender by name (case-sensitive), in creation order; the table
// holds one reference to each.
class AppenderTable {
public:
    UniAppender* find(const std::string& name) const {
        for (const auto& entry : entries_) {
            if (entry.first == name) return entry.second;
        }
        return nullptr;
    }
    void add(const std::string& name, UniAppender* appender) {
        entries_.emplace_back(name, appender);
    }
    // Drops the table's references; an appender that no logger holds goes now.
    void releaseAll() {
        std::vector<std::pair<std::string, UniAppender*>> entries;
        entries.swap(entries_);
        for (auto& entry : entries) entry.second->release();
    }

private:
    std::vector<std::pair<std::string, UniAppender*>> entries_;
};

class LoggerConfiguration : public UniLoggerConfigurator {
public:
    // Created on first use and never destroyed: loggers log from static
    // destructors too.
    static LoggerConfiguration& instance() {
        static LoggerConfiguration* const configuration = new LoggerConfiguration();
        return *configuration;
    }

    // Installs this configurator (when another or none is) and creates the
    // empty configuration when there is none.
    void ensureConfig() {
        if (UniLogger::getConfigurator() != this) UniLogger::setConfigurator(this);
        UniMutex& registry = UniLogger::registryLock();
        registry.lock();
        configLock_.lock();
        createConfigIfMissing();
        configLock_.unlock();
        registry.unlock();
    }

    // Called with the registry lock held, before a new logger is handed out.
    void configure(UniLogger& logger) override {
        const Setting setting = settingFor(logger.getName());
        apply(setting, logger);
    }

    bool reconfigureAll() {
        UniMutex& registry = UniLogger::registryLock();
        registry.lock();
        configLock_.lock();
        const bool loaded = reloadConfig();
        configLock_.unlock();
        if (!loaded) {
            registry.unlock();
            return false;
        }
        appenders_.releaseAll();
        // A copy: an appender being created may create a logger of its own.
        std::vector<UniLogger*> loggers;
        UniLogger::forEachLogger([&](UniLogger& logger) { loggers.push_back(&logger); });
        // First every setting under the configuration lock, then each logger
        // under its own mutex, so that the two are never held together.
        std::vector<Setting> settings;
        settings.reserve(loggers.size());
        for (UniLogger* logger : loggers) settings.push_back(settingFor(logger->getName()));
        for (size_t i = 0; i < loggers.size(); ++i) {
            // The old appenders go and the new arrive in one step: a line
            // written meanwhile finds one list or the other.
            loggers[i]->mutex().lock();
            loggers[i]->releaseAppenders();
            apply(settings[i], *loggers[i]);
            loggers[i]->mutex().unlock();
        }
        registry.unlock();
        return true;
    }

    bool initFromFiles(const UniStrList& candidates) {
        ensureConfig();
        deleteObserver();
        for (int i = 0; i < candidates.size(); ++i) {
            const UniStr& candidate = candidates.get(i);
            FILE* probe = std::fopen(candidate.c_str(), "r");
            if (probe == nullptr) continue;
            std::fclose(probe);

            configLock_.lock();
            config_->setFileName(candidate.c_str());
            configLock_.unlock();
            reconfigureAll();
            if (configWatch_.load()) startObserver();
            return true;
        }
        return false;
    }

    void setConfigWatch(bool on) {
        configWatch_.store(on);
        observerLock_.lock();
        if (observer_ != nullptr) {
            if (on) {
                observer_->start();
            } else {
                observer_->stop();
            }
        }
        observerLock_.unlock();
    }

    void setLogRoot(const UniPath& folder) {
        configLock_.lock();
        logRoot_ = folder;
        configLock_.unlock();
    }

    UniStr getConfigFileName() {
        configLock_.lock();
        UniStr name(config_ != nullptr ? config_->getFileName() : "");
        configLock_.unlock();
        return name;
    }

    UniStrList getCategoryNames(const char* prefix) {
        const UniStr start = UniStr(kCategoryPrefix) + (prefix ? prefix : "");
        UniStrList names;
        configLock_.lock();
        const int count = config_ != nullptr ? config_->getCount() : 0;
        for (int i = 0; i < count; ++i) {
            const UniStr key = config_->getKeyAt(i);
            if (!key.startsWith(start)) continue;  // byte for byte
            // Behind the prefix and its separator (normally '.').
            const UniStr rest = key.substring(start.length() + 1).trim(" ");
            if (!rest.isEmpty()) names.add(rest);
        }
        configLock_.unlock();
        return names;
    }

    void releaseAllAppenders() {
        // Before the registry lock: a reconfiguration running on the
        // observer's thread needs that lock to finish.
        observerLock_.lock();
        if (observer_ != nullptr) observer_->stop();
        observerLock_.unlock();

        UniMutex& registry = UniLogger::registryLock();
        registry.lock();
        configLock_.lock();
        const bool created = config_ != nullptr;
        configLock_.unlock();
        if (created) {
            appenders_.releaseAll();
            UniLogger::forEachLogger([](UniLogger& logger) { logger.releaseAppenders(); });
        }
        registry.unlock();
    }

    void shutdown() {
        releaseAllAppenders();
        UniMutex& registry = UniLogger::registryLock();
        registry.lock();
        configLock_.lock();
        delete config_;
        config_ = nullptr;
        configLock_.unlock();
        registry.unlock();
        deleteObserver();
    }

private:
    // What the configuration says about one category. The appenders belong to
    // the table, which the registry lock guards.
    struct Setting {
        int level = UniLogger::LEVEL_OFF;
        std::vector<UniAppender*> appenders;
    };

    LoggerConfiguration() = default;

    // The level and appenders of a category: the first item of its value
    // sets the level, the others name appenders, created when the table has
    // none of that name. Under the registry lock.
    Setting settingFor(const char* category) {
        Setting setting;
        configLock_.lock();
        createConfigIfMissing();
        const UniStrList items = splitItems(categoryValue(UniStr(kCategoryPrefix) + category));
        setting.level = UniLogger::levelFromString(items.isEmpty() ? "" : items.get(0).c_str());
        for (int i = 1; i < items.size(); ++i)
            setting.appenders.push_back(appenderNamed(items.get(i)));
        configLock_.unlock();
        return setting;
    }

    static void apply(const Setting& setting, UniLogger& logger) {
        logger.setLevel(setting.level);
        for (UniAppender* appender : setting.appenders) logger.addAppender(appender);
    }

    // Under the configuration lock. Keys and values compare without case;
    // booleans are written "true"/"false".
    void createConfigIfMissing() {
        if (config_ == nullptr) config_ = new UniConfig(nullptr, false, 0);
    }

    // Under the registry and configuration locks. The file is read into a new
    // configuration that replaces the running one only when it was read: a
    // file that is missing, empty or unreadable leaves every setting in force,
    // for loggers created later too.
    bool reloadConfig() {
        createConfigIfMissing();
        auto* fresh = new UniConfig(nullptr, false, 0);
        fresh->setFileName(config_->getFileName());
        if (!fresh->reload()) {
            delete fresh;
            return false;
        }
        delete config_;
        config_ = fresh;
        return true;
    }

    // The value of a "category." key, falling back to the parent category,
    // then the bare key "category", then "rootCategory", then "OFF".
    UniStr categoryValue(const UniStr& key) const {
        for (UniStr current = key;;) {
            const UniStr value = config_->getStringC(current.c_str(), "").trim(" ");
            if (!value.isEmpty()) return value;
            const int dot = current.lastIndexOf('.');
            if (dot < 2) break;
            current = current.substring(0, dot);
        }
        const UniStr root = config_->getStringC(kRootCategoryKey, "").trim(" ");
        return root.isEmpty() ? UniStr("OFF") : root;
    }

    // The ','-separated items of a category value, trimmed, empty ones dropped.
    static UniStrList splitItems(const UniStr& value) {
        const UniStrList raw(value, ',', true);
        UniStrList items;
        for (int i = 0; i < raw.size(); ++i) {
            const UniStr item = raw.get(i).trim(" ");
            if (!item.isEmpty()) items.add(item);
        }
        return items;
    }

    // The table's appender of that name, created from its "appender." keys
    // when the table has none. Under the registry and configuration locks.
    UniAppender* appenderNamed(const UniStr& name) {
        const std::string key(name.view());
        if (UniAppender* existing = appenders_.find(key)) return existing;

        const UniStr type = config_->getStringC((UniStr("appender.") + name).c_str(), "").trim(" ");
        UniAppender* appender = nullptr;
        if (type.equalsIgnoreCase("FileAppender")) {
            // Plain file appenders write into the log folder, whatever the file says.
            config_->setStringC((UniStr("appender.") + name + ".Root").c_str(),
                                logRoot_.getText().c_str());
            appender = new UniFileAppender(name, config_);
        } else if (type.equalsIgnoreCase("DailyRollingFileAppender")) {
            appender = new UniDailyRollingFileAppender(name, config_);
        } else if (type.equalsIgnoreCase("PeriodicRollingFileAppender")) {
            appender = new UniPeriodicRollingFileAppender(name, config_);
        } else if (type.equalsIgnoreCase("AndroidLogCatAppender")) {
            appender = new UniAndroidLogCatAppender(name, config_);
        } else {
            appender = new UniConsoleAppender(name, config_);  // "ConsoleAppender" and the rest
        }
        appenders_.add(key, appender);  // keeps the creation reference
        return appender;
    }

    void startObserver() {
        configLock_.lock();
        const UniStr fileName(config_ != nullptr ? config_->getFileName() : "");
        configLock_.unlock();
        observerLock_.lock();
        if (observer_ == nullptr) {
            observer_ = new ConfigFileObserver(fileName, kObserverPollMs, &changeHandler_, nullptr);
            observer_->start();
        }
        observerLock_.unlock();
    }

    // Stops the observer (waiting for a reconfiguration on its thread) and
    // deletes it. No caller holds the registry or configuration lock.
    void deleteObserver() {
        observerLock_.lock();
        delete observer_;
        observer_ = nullptr;
        observerLock_.unlock();
    }

    UniMutex configLock_;
    UniMutex observerLock_;
    UniLogger::UniLoggerConfigFileChangedEventHandler changeHandler_;
    UniConfig* config_ = nullptr;
    AppenderTable appenders_;
    UniPath logRoot_;
    std::atomic<bool> configWatch_{false};
    ConfigFileObserver* observer_ = nullptr;
};

}  // namespace

void UniLogger::setLogRoot(const UniPath& folder) {
    LoggerConfiguration::instance().setLogRoot(folder);
}

bool UniLogger::initFromFiles(const UniStrList& candidates) {
    return LoggerConfiguration::instance().initFromFiles(candidates);
}

bool UniLogger::reconfigureAll() {
    return LoggerConfiguration::instance().reconfigureAll();
}

void UniLogger::setConfigWatch(bool on) {
    LoggerConfiguration::instance().setConfigWatch(on);
}

UniStr UniLogger::getConfigFileName() {
    return LoggerConfiguration::instance().getConfigFileName();
}

UniStrList UniLogger::getCategoryNames(const char* prefix) {
    return LoggerConfiguration::instance().getCategoryNames(prefix);
}

void UniLogger::releaseAllAppenders() {
    LoggerConfiguration::instance().releaseAllAppenders();
}

void UniLogger::shutdown() {
    LoggerConfiguration::instance().shutdown();
}

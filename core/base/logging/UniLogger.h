#pragma once

#include <atomic>
#include <cstdarg>
#include <string>
#include <vector>

#include "base/text/UniStrAbstract.h"
#include "base/thread/UniMutex.h"

// GCC can forward a whole argument list from an always-inlined function, so
// the printf-style calls test the level inline; other compilers call in first.
#if defined(__GNUC__) && !defined(__clang__)
#define UNI_LOGGER_INLINE_LEVEL_TEST 1
#define UNI_LOGGER_PRINTF_INLINE __attribute__((always_inline, format(printf, 2, 3))) inline
#else
#define UNI_LOGGER_INLINE_LEVEL_TEST 0
#endif

class UniAppender;
struct UniLoggingEvent;
class UniLogger;
class UniPath;
class UniStr;
class UniStrList;

// Decides the level and appenders of loggers from the logging configuration.
// The configuration layer installs one with UniLogger::setConfigurator();
// without one every category is OFF.
class UniLoggerConfigurator {
public:
    virtual ~UniLoggerConfigurator() = default;

    // Sets the level and adds the appenders of a new logger. Called once per
    // logger, with UniLogger::registryLock() held, before getLogger() returns it.
    virtual void configure(UniLogger& logger) = 0;
};

// The core's logger: one object per category name ("library.Class"), obtained
// by name from anywhere, with a level and a list of shared appenders. Loggers
// are never deleted once obtained through getLogger().
//
// A message is written when the logger's level is greater than or equal to the
// message's level. The level test comes first, so a disabled level costs one
// comparison; callers test getLevel() before building costly arguments.
class UniLogger {
public:
    enum Level : int {
        LEVEL_OFF = -1,
        LEVEL_FATAL = 0,
        LEVEL_ERROR = 1,
        LEVEL_WARN = 2,
        LEVEL_INFO = 3,
        LEVEL_DEBUG = 4,
    };

    // A printf-style message is cut to this many characters and then ends
    // with kTruncatedMarker.
    static constexpr int kMaxMessageLength = 3995;
    static constexpr const char* kTruncatedMarker = " [...!TRUNCATED!...]";

    // Level WARN, no appenders. Loggers from getLogger() are configured (and
    // so OFF without a configuration) before they are handed out.
    explicit UniLogger(const char* name);
    // Releases the appenders. The logging system itself never deletes a logger.
    virtual ~UniLogger();

    UniLogger(const UniLogger&) = delete;
    UniLogger& operator=(const UniLogger&) = delete;

    // The logger of a category, created and configured on first use; never
    // null; the same object for the same name (case-sensitive) for the life of
    // the process. Safe from any thread; the lookup of an existing logger
    // takes no lock.
    static UniLogger* getLogger(const char* name);
    static UniLogger* getLoggerByName(const UniStrAbstract& name) {
        return getLogger(name.c_str());
    }
    // The logger of prefix + "." + name.
    static UniLogger* getSubLogger(const char* prefix, const char* name);
    static UniLogger* getSubLoggerByName(const UniStrAbstract& prefix, const UniStrAbstract& name) {
        return getSubLogger(prefix.c_str(), name.c_str());
    }
    // The logger of prefix + "." + the decimal text of n.
    static UniLogger* getIndexedLogger(const char* prefix, int n);

    // The five-character names "OFF  ", "FATAL", "ERROR", "WARN ", "INFO ",
    // "DEBUG"; "UNKNOWN" for any other value.
    static const char* levelName(int level);
    // The level of the first of "DEBUG", "INFO", "WARN", "ERROR", "FATAL",
    // "OFF" (in this order) contained anywhere in the text, case-sensitively;
    // DEBUG when none is.
    static int levelFromString(const char* text);

    int getLevel() const { return level_.load(std::memory_order_relaxed); }
    void setLevel(int level) { level_.store(level, std::memory_order_relaxed); }
    bool isEnabledFor(int level) const { return getLevel() >= level; }

    const char* getName() const { return name_.c_str(); }

    // printf-style messages at levels 4 to 0, cut at kMaxMessageLength.
#if UNI_LOGGER_INLINE_LEVEL_TEST
    // The level test is inlined at the call site, so a disabled level costs
    // one load and one comparison; only an enabled message pays for the call
    // and the argument list (forwarded whole by __builtin_va_arg_pack).
    UNI_LOGGER_PRINTF_INLINE void debug(const char* format, ...) {
        if (getLevel() >= LEVEL_DEBUG) logFormat(LEVEL_DEBUG, format, __builtin_va_arg_pack());
    }
    UNI_LOGGER_PRINTF_INLINE void info(const char* format, ...) {
        if (getLevel() >= LEVEL_INFO) logFormat(LEVEL_INFO, format, __builtin_va_arg_pack());
    }
    UNI_LOGGER_PRINTF_INLINE void warn(const char* format, ...) {
        if (getLevel() >= LEVEL_WARN) logFormat(LEVEL_WARN, format, __builtin_va_arg_pack());
    }
    UNI_LOGGER_PRINTF_INLINE void error(const char* format, ...) {
        if (getLevel() >= LEVEL_ERROR) logFormat(LEVEL_ERROR, format, __builtin_va_arg_pack());
    }
    UNI_LOGGER_PRINTF_INLINE void fatal(const char* format, ...) {
        if (getLevel() >= LEVEL_FATAL) logFormat(LEVEL_FATAL, format, __builtin_va_arg_pack());
    }
#else
    void debug(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void warn(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void fatal(const char* format, ...) __attribute__((format(printf, 2, 3)));
#endif
    // The same with the level as an argument.
    void logFormat(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void logv(int level, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

    // A ready text, taken whole (no length limit).
    void debugText(const char* text) {
        log(LEVEL_DEBUG, text);
    }
    void infoText(const char* text) {
        log(LEVEL_INFO, text);
    }
    void warnText(const char* text) {
        log(LEVEL_WARN, text);
    }
    void errorText(const char* text) {
        log(LEVEL_ERROR, text);
    }
    void fatalText(const char* text) {
        log(LEVEL_FATAL, text);
    }
    void logText(int level, const char* text) {
        log(level, text);
    }
    void debugText(const UniStrAbstract& text) {
        log(LEVEL_DEBUG, text.c_str());
    }
    void infoText(const UniStrAbstract& text) {
        log(LEVEL_INFO, text.c_str());
    }
    void warnText(const UniStrAbstract& text) {
        log(LEVEL_WARN, text.c_str());
    }
    void errorText(const UniStrAbstract& text) {
        log(LEVEL_ERROR, text.c_str());
    }
    void fatalText(const UniStrAbstract& text) {
        log(LEVEL_FATAL, text.c_str());
    }
    void logText(int level, const UniStrAbstract& text) {
        log(level, text.c_str());
    }

    // The writer all of the above end in: hands the text to every appender in
    // list order. A logger without appenders writes nowhere.
    void log(int level, const char* text);

    // Takes a reference and appends (null is ignored). An appender added twice
    // receives every line twice.
    void addAppender(UniAppender* appender);
    // Drops one occurrence of the appender and its reference; false when the
    // logger does not hold it.
    bool removeAppender(UniAppender* appender);
    // Drops all appenders, last first.
    void releaseAppenders();
    int getAppenderCount() const;

    // The value of the layout conversion "%s": an empty text.
    static const char* processText() {
        return "";
    }

    // --- configuration ("unilog.cfg") ---------------------------------------
    // Defined by the logging configuration library (core_log, log/...), which
    // installs itself as the configurator on first use; programs that call
    // these link it. Key=value text:
    //   category.<name>  = LEVEL[, appender, ...]   (falls back to the parent
    //                      category, then the bare key "category", then
    //                      "rootCategory", then OFF)
    //   rootCategory     = LEVEL[, appender, ...]
    //   appender.<name>  = FileAppender | DailyRollingFileAppender |
    //                      PeriodicRollingFileAppender | ConsoleAppender |
    //                      AndroidLogCatAppender (anything else: console)
    //   appender.<name>.File / .Root / .Pattern / .FreqMins / .ForceCreate / .Tag

    // The log folder; file appenders of type "FileAppender" created afterwards
    // place their files in it.
    static void setLogRoot(const UniPath& folder);
    // Loads the first candidate file that can be opened and applies it to all
    // loggers; false (nothing changed) when none can be opened.
    static bool initFromFiles(const UniStrList& candidates);
    // Reloads the configuration file and re-applies it to every logger; false,
    // with the running configuration kept, when the file cannot be read.
    static bool reconfigureAll();
    // Whether the loaded file is watched (polled every 500 ms) and re-applied
    // when it changes. Takes effect at once when a file is loaded, otherwise
    // at the next initFromFiles().
    static void setConfigWatch(bool on);
    // The loaded configuration file, or the empty text.
    static UniStr getConfigFileName();
    // The category names configured below a prefix: for "lib" the key
    // "category.lib.Class" gives "Class".
    static UniStrList getCategoryNames(const char* prefix);
    // Drops every appender (files are closed); loggers keep their levels.
    static void releaseAllAppenders();
    // releaseAllAppenders(), then the configuration and the file watch are
    // deleted; loggers created afterwards are OFF until a file is applied again.
    static void shutdown();

    // Handler that re-applies the configuration when the watched file changes.
    class UniLoggerConfigFileChangedEventHandler;

    // Scope objects built on the logger (log/UniLoggerTrace.h).
    class Trace;
    class Profiler;

    // Seams of the logging configuration. The configurator applies to loggers
    // created after it is installed; forEachLogger() lets it re-apply itself to
    // the existing ones (in creation order, under the registry lock). Lock
    // order: registry lock, then a logger's mutex, then an appender's.
    static void setConfigurator(UniLoggerConfigurator* configurator);
    static UniLoggerConfigurator* getConfigurator();
    static UniMutex& registryLock();
    template <typename Fn>
    static void forEachLogger(Fn&& fn) {
        UniMutex& lock = registryLock();
        lock.lock();
        for (UniLogger* logger : createdLoggers()) fn(*logger);
        lock.unlock();
    }

    // The logger's own mutex; guards the appender list.
    UniMutex& mutex() {
        return mutex_;
    }

private:
    static std::vector<UniLogger*>& createdLoggers();

    std::string name_;
    std::vector<UniAppender*> appenders_;
    std::atomic<int> level_;
    mutable UniMutex mutex_;
};

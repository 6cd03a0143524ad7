#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <unordered_map>

class TaveshCoreJSON;
class UniLogger;

// The core inside the interface's process: the folders and logs prepared once,
// the core's channel created, started, stopped and replaced, command texts
// handed to it, and what it delivers on its pump thread passed to the one
// registered interface listener.
namespace bridge {

// What the hosting hands deliveries to (the interface's listener). Called on
// the channel's pump thread, one message at a time; must not wait for the
// main thread.
class CoreDeliveryTarget {
public:
    virtual ~CoreDeliveryTarget() = default;
    virtual void onEvent(const QString& name, const QByteArray& json) = 0;
    virtual void onResponse(const QString& command, const QByteArray& json) = 0;
};

// Owns one channel.
class CoreJSONWrapper {
public:
    explicit CoreJSONWrapper(const QString& libraryPath);
    // Wraps a channel made elsewhere (tests: one that never finishes quitting).
    explicit CoreJSONWrapper(std::unique_ptr<TaveshCoreJSON> channel);
    ~CoreJSONWrapper();
    CoreJSONWrapper(const CoreJSONWrapper&) = delete;
    CoreJSONWrapper& operator=(const CoreJSONWrapper&) = delete;

    void startCore();
    // Stops a started channel, then destroys it.
    void stopCore();
    TaveshCoreJSON* getCoreJSON() const { return coreJSON_.get(); }
    // Gives the channel up without destroying it (a core that never finished
    // quitting is left alone rather than torn down under its own threads).
    void abandonCore();

private:
    UniLogger* logger_;
    std::unique_ptr<TaveshCoreJSON> coreJSON_;
    bool coreStarted_ = false;
};

class JSONListenerInternal;

// A shared pointer read and replaced from any thread. A standard mutex guards
// it rather than std::atomic<std::shared_ptr>: libstdc++ builds that one on a
// lock bit inside the pointer, which the thread checker cannot follow.
template <typename T>
class SharedSlot {
public:
    SharedSlot() = default;
    explicit SharedSlot(std::shared_ptr<T> value) : value_(std::move(value)) {}
    std::shared_ptr<T> load() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return value_;
    }
    void store(std::shared_ptr<T> value) {
        // The old value is released outside the lock: its destructor may
        // take other locks.
        std::shared_ptr<T> old;
        {
            std::lock_guard<std::mutex> guard(mutex_);
            old.swap(value_);
            value_ = std::move(value);
        }
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<T> value_;
};

class TaveshCoreSDK {
public:
    // How long stop waits for the core's quit procedure before it gives the
    // channel up, and how often it looks.
    static constexpr std::chrono::milliseconds STOP_WAIT_LIMIT{30000};
    static constexpr std::chrono::milliseconds STOP_POLL_INTERVAL{500};

    explicit TaveshCoreSDK(std::shared_ptr<CoreJSONWrapper> wrapper);
    ~TaveshCoreSDK();
    TaveshCoreSDK(const TaveshCoreSDK&) = delete;
    TaveshCoreSDK& operator=(const TaveshCoreSDK&) = delete;

    // The id the channel gives; -1 without a channel. Replaces any listener
    // registered before.
    int registerListener(CoreDeliveryTarget* target);
    void unregisterListener(CoreDeliveryTarget* target);
    void releaseListeners();
    bool start();
    // Bounded: past STOP_WAIT_LIMIT the channel is given up with an error line.
    void stop();
    void processCommand(const QByteArray& text);
    QString encryptString(const QString& text);
    QString decryptString(const QString& text);
    void notifyIdle(bool idle, unsigned idleMillis);

    // The pump's entries (from the internal listener).
    void eventReceived(JSONListenerInternal& listener, const char* name, const char* json);
    void responseReceived(JSONListenerInternal& listener, const char* name, const char* json);

    std::shared_ptr<CoreJSONWrapper> wrapper() const { return wrapper_.load(); }
    // For tests: the wait limit in place of STOP_WAIT_LIMIT.
    void setStopWaitLimit(std::chrono::milliseconds limit) { stopWaitLimit_ = limit; }
    std::chrono::milliseconds stopWaitLimit() const { return stopWaitLimit_; }

private:
    UniLogger* logger_;
    // Read on every command from any thread, replaced by stop on the main one.
    SharedSlot<CoreJSONWrapper> wrapper_;
    std::recursive_mutex dictionaryMutex_;
    std::unordered_map<int, JSONListenerInternal*> listeners_;
    std::chrono::milliseconds stopWaitLimit_ = STOP_WAIT_LIMIT;
};

// The process-wide objects and the hosting's start-up and tear-down.
class TaveshSDK {
public:
    static std::shared_ptr<CoreJSONWrapper> sharedCore();
    static std::shared_ptr<TaveshCoreSDK> sharedCoreSDK();
    static std::shared_ptr<CoreJSONWrapper> recycleCore();
    static bool initSDK();
    static bool uninitSDK();
    // The facade while initialised; none otherwise.
    static std::shared_ptr<TaveshCoreSDK> getTaveshCoreSDK();

    // The interface's folder: $XDG_DATA_HOME/<process name>.
    static QString baseFolder();
    // The core's configuration file, where the core's store reads it.
    static QString configurationFile();
    static QString processName();
};

}  // namespace bridge

#pragma once

#include <utility>

#include "capability/CapDesc.h"
#include "capability/CapDescriptors.h"
#include "capability/CapSet.h"
#include "capability/Capability.h"

// Holds the creator's reference of a reference-counted object for a test.
template <typename T>
class Held {
public:
    Held() = default;
    explicit Held(T* object) : object_(object) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held(Held&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ~Held() {
        if (object_) object_->release();
    }
    T* get() const { return object_; }
    T* operator->() const { return object_; }
    T& operator*() const { return *object_; }

private:
    T* object_ = nullptr;
};

// Adds a capability to a set and drops the creator's reference: the set
// keeps the only one. Answers the capability (borrowed).
template <typename T>
T* addOwned(CapSet& set, T* cap) {
    set.add(cap);
    cap->release();
    return cap;
}

// A new set owned by desc and added to it; answers the set (borrowed).
inline CapSet* addSet(CapDesc& desc) {
    CapSet* set = new CapSet(&desc);
    desc.add(set);
    set->release();
    return set;
}

// A new descriptor added to the list; answers it (borrowed).
inline CapDesc* addDesc(CapDescriptors& list) {
    CapDesc* desc = new CapDesc();
    list.add(desc);
    desc->release();
    return desc;
}

#include <mutex>
#include <string>
#include <vector>

#include "base/logging/UniAppender.h"
#include "base/logging/UniLogger.h"

// Keeps the lines of one logger, opened to a level, while alive.
class NegoLogCapture {
public:
    explicit NegoLogCapture(const char* category, int level = UniLogger::LEVEL_DEBUG)
        : logger_(UniLogger::getLogger(category)), savedLevel_(logger_->getLevel()) {
        logger_->setLevel(level);
        logger_->addAppender(appender_);
    }
    ~NegoLogCapture() {
        logger_->removeAppender(appender_);
        logger_->setLevel(savedLevel_);
        appender_->release();
    }
    NegoLogCapture(const NegoLogCapture&) = delete;
    NegoLogCapture& operator=(const NegoLogCapture&) = delete;

    struct Line {
        int level;
        std::string text;
    };
    std::vector<Line> lines() const { return appender_->lines(); }
    void clear() { appender_->clear(); }

    // Index of the first line at or after from that contains the text, or -1.
    int find(const std::string& text, int from = 0) const {
        const std::vector<Line> all = lines();
        for (size_t i = static_cast<size_t>(from); i < all.size(); ++i) {
            if (all[i].text.find(text) != std::string::npos) return static_cast<int>(i);
        }
        return -1;
    }
    bool has(const std::string& text) const { return find(text) >= 0; }
    int count(const std::string& text) const {
        int n = 0;
        for (const Line& line : lines()) n += line.text.find(text) != std::string::npos;
        return n;
    }
    // The level of the first line that contains the text, or -2.
    int levelOf(const std::string& text) const {
        for (const Line& line : lines()) {
            if (line.text.find(text) != std::string::npos) return line.level;
        }
        return -2;
    }

private:
    class Appender : public UniAppender {
    public:
        void write(const UniLoggingEvent& event, const char* line) override {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.push_back({event.level, line});
        }
        std::vector<Line> lines() {
            std::lock_guard<std::mutex> guard(mutex_);
            return lines_;
        }
        void clear() {
            std::lock_guard<std::mutex> guard(mutex_);
            lines_.clear();
        }

    private:
        std::mutex mutex_;
        std::vector<Line> lines_;
    };

    UniLogger* logger_;
    int savedLevel_;
    Appender* appender_ = new Appender();
};

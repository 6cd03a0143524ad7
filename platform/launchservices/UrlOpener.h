#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "base/text/UniStr.h"

// Hands a URL to the user's browser. system() runs the desktop's opener
// (xdg-open, found on PATH when the call is made) with the URL as its one
// argument: no shell ever sees the text, so nothing in it is interpreted. The
// opener runs detached (its own grandchild, output discarded), so the caller
// neither waits for the browser nor leaves a zombie behind.
//
// Any thread may call it.
class UrlOpener {
public:
    static constexpr const char* OPENER_PROGRAM = "xdg-open";

    virtual ~UrlOpener() = default;
    // False when the opener could not be started (not installed, no process).
    virtual bool openUrl(const UniStr& url) = 0;

    static UrlOpener& system();
};

// For tests: keeps every URL instead of opening it.
class RecordingUrlOpener : public UrlOpener {
public:
    bool openUrl(const UniStr& url) override {
        std::lock_guard<std::mutex> guard(mutex_);
        urls_.emplace_back(url.c_str());
        return true;
    }
    std::vector<std::string> urls() const {
        std::lock_guard<std::mutex> guard(mutex_);
        return urls_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> urls_;
};

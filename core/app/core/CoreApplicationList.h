#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/event/EvEventListener.h"
#include "base/object/UniRef.h"
#include "platform/coregraphics/ApplicationList.h"

class UniTimer;
class UniTimerManager;

// The core's list of shareable windows and its "Refresh App List" timer:
// made on the first request that asks for it, refreshed every 5 s on the
// timer's thread, its changes against the previous refresh reported per key
// (created, deleted, updated: the application's presentation-entry notice).
// Released on request or at the shut-down, which also stops the timer.
//
// Threads: get and release from the channel's workers, the ticks on the
// timer's delivery thread; the holder's mutex guards the list and timer
// pointers, the known-entries map is the ticks' own. A tick that runs while
// the list is released keeps its own reference and finishes on it.
class CoreApplicationList : public EvEventListener {
public:
    static constexpr const char* kTimerName = "Refresh App List";
    static constexpr int kRefreshPeriodMs = 5000;
    // The notice's change numbers.
    static constexpr int CHANGE_CREATED = 0;
    static constexpr int CHANGE_DELETED = 1;
    static constexpr int CHANGE_UPDATED = 2;

    using SourceFactory = std::function<std::unique_ptr<coregraphics::WindowListSource>()>;
    using ChangeListener = std::function<void(const UniStr& key, int change)>;

    // sources null: the X server of $DISPLAY. timers null: the process's.
    // periodMs: the refresh's (tests make it short).
    CoreApplicationList(ChangeListener onChange, SourceFactory sources = nullptr,
                        UniTimerManager* timers = nullptr, int periodMs = kRefreshPeriodMs);
    ~CoreApplicationList() override;
    CoreApplicationList(const CoreApplicationList&) = delete;
    CoreApplicationList& operator=(const CoreApplicationList&) = delete;

    // The list with a reference, or none; with create, made when missing
    // (its first build on this thread) and the timer (re)started.
    UniRef<ApplicationList> get(bool create);
    // Drops the list and stops the timer; true when there was a list.
    bool release();

    // One tick's work: refresh the list and report its changes (tests call
    // it without waiting for the timer).
    void refreshNow();
    void onEvent(EvEvent* event) override;

    // Compares the list with the previous refresh and reports, in record
    // order, "updated" (a known key whose name changed) and "created" (a new
    // key, except while nothing was known yet), then "deleted" in the
    // known map's order; the list becomes the known one.
    void checkChanges(ApplicationList& list);

private:
    ChangeListener onChange_;
    SourceFactory sources_;
    UniTimerManager* timers_;
    int periodMs_;
    std::mutex mutex_;
    UniRef<ApplicationList> list_;
    std::unique_ptr<UniTimer> timer_;
    // One tick at a time (the timer's thread, or a test's direct call).
    std::mutex tickMutex_;
    std::map<std::string, std::string> known_;
};

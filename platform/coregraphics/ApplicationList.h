#pragma once

// The list of things the user can share in a call: the desktop first, then
// every shareable window of the window server, sorted by name without regard
// to case (equal names keep the server's front-to-back order). A window that
// stays on screen keeps its key across refreshes, even when its title
// changes; a new window gets a key never used before.
//
// Threads: enumerate() runs without the table's mutex and holds it only for
// the snapshot of the old records and for the replacement, so readers see the
// old list or the new one, never a part. Refreshes are made by one thread at
// a time (the core's refresh timer; the first build on the creating thread).
//
// The core object owns the list; what it does after a refresh (the
// application's change notice, unless it is shutting down) is the listener
// it installs.

#include <functional>
#include <memory>

#include "base/container/UniTable.h"
#include "platform/coregraphics/Application.h"
#include "platform/coregraphics/WindowListSource.h"

class UniLogger;

class ApplicationList : public UniTableInt {
public:
    static constexpr const char* kLoggerName = "ApplicationList";

    // Takes the source (null: no window server, the desktop alone) and
    // builds the list at once.
    explicit ApplicationList(std::unique_ptr<coregraphics::WindowListSource> source);

    // Builds the list again, then calls the refresh listener.
    void refresh();
    void setRefreshListener(std::function<void()> listener);

    // The key of the first application of records that is the same
    // application (Application::operator==), or -1.
    static int findKey(const Snapshot& records, const Application& application);

protected:
    ~ApplicationList() override;

private:
    void enumerate();
    void replaceRecords(const std::vector<Application*>& fresh);

    std::unique_ptr<coregraphics::WindowListSource> source_;
    std::function<void()> refreshListener_;
    UniLogger* logger_;
};

#pragma once

#include <memory>

#include "app/host/CoreApplication.h"
#include "base/event/EvEventListener.h"
#include "base/text/UniStr.h"

class TaveshCore;
class UniLogger;

// The facade through which the program owns and drives the core: it makes
// the core object in its constructor (with itself as the application the
// core reports to) and destroys it in its destructor. The callbacks of
// CoreApplication stay abstract here: the JSON side (TaveshApplicationJSON)
// turns each into an event of the channel.
//
// An event listener, so that timers can report to it: a timer's firing goes
// to onTimer, every other event is ignored.
//
// Threads: made, started, stopped and destroyed on the thread that owns the
// channel; the callbacks arrive on the core's threads.
class TaveshApplication : public EvEventListener, public CoreApplication {
public:
    static constexpr const char* kLoggerName = "TaveshApplication";
    // The single-instance marker's name: prefix + product name + "_fifo_" +
    // the real user id.
    static constexpr const char* FIFO_PREFIX = "Global_";
    static constexpr const char* FIFO_INFIX = "_fifo_";

    explicit TaveshApplication(const UniStr& name);
    ~TaveshApplication() override;
    TaveshApplication(const TaveshApplication&) = delete;
    TaveshApplication& operator=(const TaveshApplication&) = delete;

    UniStr getName() const final { return name_; }
    TaveshCore* getCore() const { return core_.get(); }

    // The single-instance marker: in $XDG_RUNTIME_DIR when the session has
    // one (private to the user), else in "/tmp". Fixed at construction.
    const UniStr& getFifoPath() const { return fifoPath_; }

    // The resources folder's file of that name (at most 1024 bytes of path)
    // when it exists, else the empty text.
    static UniStr getBundleResourcePath(const char* name);

    void onEvent(EvEvent* event) override;

    // Nothing: the shareable-applications list's refreshes are not reported.
    void onApplicationListChanged() override {}
    // No tables or records of the facade's own: the core's serve.
    UniTable* findTable(const UniStrAbstract& /*name*/) override { return nullptr; }
    UniRecord* newRecord(const UniStrAbstract& /*name*/) override { return nullptr; }

private:
    UniStr buildFifoPath() const;

    UniLogger* logger_;
    UniStr name_;
    std::unique_ptr<TaveshCore> core_;
    UniStr fifoPath_;
};

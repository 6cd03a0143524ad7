#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/text/UniStr.h"

class CommandChannel;
class JSONCommandTable;
class TaveshCore;
struct CommandContext;
struct CoronerSetup;

// "startCoroner" and "stopCoroner": the problem report of the process-wide
// coroner, told to the interface as "coronerEvent" and, when asked, uploaded
// by the channel's log forwarder.
//
// Threads: a channel worker, under the channel mutex; the forwarder and the
// events run on the coroner's thread.
namespace CoronerCommands {

// The report file of "reportFile": a bare file name (no '/', not "." or
// "..", at most 255 bytes) inside reportFolder; a name made of the local time
// as digits and ".coroner" when requested is empty. Empty when refused: a
// path names no file outside the report folder.
std::string reportPathFor(const std::string& requested, const std::string& reportFolder);

// What one channel keeps across its reports: the log forwarder (made by the
// first report that uploads, dropped by the first that does not) and the
// sink of the coroner's events. Destroyed with the channel: the coroner's run
// is stopped and waited for first, so no event reaches a channel that is gone.
class Binding {
public:
    Binding(TaveshCore* core, CommandChannel& channel);
    ~Binding();
    Binding(const Binding&) = delete;
    Binding& operator=(const Binding&) = delete;

    bool startCoroner(CommandContext& context);
    bool stopCoroner(CommandContext& context);

    // For the tests: changes the folders and tools of each report.
    void setSetupHook(std::function<void(CoronerSetup&)> hook) { setupHook_ = std::move(hook); }
    bool hasForwarder() const;

private:
    struct Forwarding;
    TaveshCore* core_;
    CommandChannel& channel_;
    std::unique_ptr<Forwarding> forwarding_;
    std::function<void(CoronerSetup&)> setupHook_;
};

// Binds both rows to a binding owned by the caller (the channel).
std::unique_ptr<Binding> bind(JSONCommandTable& table, TaveshCore* core, CommandChannel& channel);

}  // namespace CoronerCommands

#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/KeyPathObserver.h"

namespace state {
class ConfMan;
}

// The call manager's observable state as lines: each key whose value's text
// changed prints "CALLS <key> <value>" (booleans YES or NO, counts, the
// last call's duration and its friendly text, the dialing, failed and
// incoming calls as "name <number> state S[, ringing][, failed REASON]").
// It also keeps what the run's bars ask: whether a dialing call was shown,
// the media flags once the line connected, and the duration the end left.
//
// Main thread only, as the call manager is; stops with this object.
namespace bridgeprobe {

class ProbeConfManWatch {
public:
    ProbeConfManWatch(state::ConfMan& calls, std::function<void(const std::string&)> line);
    ~ProbeConfManWatch();
    ProbeConfManWatch(const ProbeConfManWatch&) = delete;
    ProbeConfManWatch& operator=(const ProbeConfManWatch&) = delete;

    // Every line printed, in order.
    const std::vector<std::string>& lines() const { return lines_; }
    bool sawDialing() const { return sawDialing_; }
    bool sawConnected() const { return sawConnected_; }
    // The media flags the call had while connected ("audio YES, video NO,
    // presentation NO").
    const std::string& connectedMedia() const { return connectedMedia_; }
    bool connectedWithAudio() const { return connectedAudio_; }
    bool sawTerminated() const { return sawTerminated_; }
    // lastCallDuration and its label as the end set them.
    double endDuration() const { return endDuration_; }
    const std::string& endLabel() const { return endLabel_; }

    // The texts of the keys printed, for the tests.
    static std::vector<std::string> keys();

private:
    void changed(size_t key);

    state::ConfMan& calls_;
    std::function<void(const std::string&)> line_;
    fnd::KeyPathObserver observer_;
    std::vector<std::string> shown_;
    std::vector<std::string> lines_;
    bool sawDialing_ = false, sawConnected_ = false, sawTerminated_ = false;
    bool connectedAudio_ = false, connectedVideo_ = false, connectedPresentation_ = false;
    std::string connectedMedia_;
    double endDuration_ = 0.0;
    std::string endLabel_;
};

}  // namespace bridgeprobe

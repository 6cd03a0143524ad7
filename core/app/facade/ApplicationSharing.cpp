/*
 * Moves a line between no sharing, standard video sharing and the presentation channel, and tells
 * the screen grabber what to show. setApplicationShareType settles the medium and
 * startSharingApplication the picture; notifyCallEvent runs the two in that order when the call's
 * media end, fail or swap. This class keeps no copy of a line's state, it reads and writes it
 * through the port. The type has to be stored before startSharingApplication runs with
 * useStoredType, which reads it back.
 */
#include "app/facade/ApplicationSharing.h"

#include <cstdlib>

#include "app/facade/TaveshApplication.h"
#include "base/logging/UniLogger.h"
#include "media/handler/CallEvents.h"

namespace {

constexpr int kSendBit = 2;

}  // namespace

const char* ApplicationSharing::typeName(int type) {
    switch (type) {
        case TYPE_NONE:
            return "NONE";
        case TYPE_VIDEOSHARE:
            return "VIDEOSHARE";
        case TYPE_H239:
            return "H239";
        default:
            return "?";
    }
}

// Reading stops at the first character that is no hexadecimal digit, so "0x1F" and "1Fzz" both
// give 31. More digits than 64 bits can hold give the largest value, not 0.
uint64_t ApplicationSharing::parseWindowId(const UniStr& id) {
    if (id.isEmpty()) return 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(id.c_str(), &end, 16);
    // An end still at the start of the text means that no digit was read.
    return end != id.c_str() ? static_cast<uint64_t>(value) : 0;
}

// A medium that is not available turns the type into TYPE_NONE and the result into false, but the
// method runs on: what the line shared before is still switched off and the listener is still
// told. Only a missing line returns with nothing changed.
bool ApplicationSharing::setApplicationShareType(int line, int type, bool enable) {
    if (!port_.hasLine(line)) {
        logger_->error("Could not set application share type because line %d does not exist", line);
        return false;
    }
    // Both conditions must hold. A medium state of 3 (both directions) has the send bit, 3 & 2 =
    // 2; a state of 1 only receives and counts as closed.
    const bool channelOpen =
        (port_.getH239MediumState(line) & kSendBit) != 0 && port_.isPresentationOutOpen(line);
    bool result = true;
    if (type == TYPE_VIDEOSHARE && (port_.getVideoMediumState(line) & kSendBit) == 0) {
        logger_->info(
            "Trying to enable standard video sharing on line %d but video out channel is not "
            "available",
            line);
        result = false;
        type = TYPE_NONE;
    }
    if (type == TYPE_H239 && !port_.isPresentationChannelSupported(line)) {
        logger_->info("Trying to enable H.239 video sharing on line %d but H.239 is not available",
                      line);
        result = false;
        type = TYPE_NONE;
    }
    int stored = TYPE_NONE;
    if (type == TYPE_H239) {
        // With notify false no VIDEOSHARING_TX_END is raised while the line moves over to the
        // presentation channel.
        setStandardVideoSharing(line, false, false);
        // The channel is touched only when its state differs from the wanted one, so a repeated
        // enable does not open it again.
        if (channelOpen && !enable) closePresentationChannel(line);
        if (!channelOpen && enable) openPresentationChannel(line);
        stored = TYPE_H239;
    } else {
        if (channelOpen) closePresentationChannel(line);
        if (type == TYPE_VIDEOSHARE && enable) {
            setStandardVideoSharing(line, true, true);
            stored = TYPE_VIDEOSHARE;
        } else {
            setStandardVideoSharing(line, false, true);
        }
    }
    logger_->info("Setting application share type for line %d to %s", line, typeName(stored));
    port_.setShareType(line, stored);
    // The notice carries the type left after the checks, not the stored one: switching off
    // TYPE_VIDEOSHARE stores TYPE_NONE but reports TYPE_VIDEOSHARE with false.
    port_.onApplicationShareTypeChanged(line, type, enable);
    return result;
}

int ApplicationSharing::getApplicationShareType(int line) {
    return port_.hasLine(line) ? port_.getShareType(line) : TYPE_NONE;
}

bool ApplicationSharing::setStandardVideoSharing(int line, bool enable, bool notify) {
    // Read before the switch, as afterwards a real change could not be told from a repeat.
    const bool was = port_.isStandardVideoSharing(line);
    const bool ok = port_.setStandardVideoSharingOn(line, enable);
    if (!ok) {
        logger_->error("Failed to %s standard video sharing on line %d",
                       enable ? "enable" : "disable", line);
        return false;
    }
    logger_->info("%s standard video sharing on line %d (was %s).", enable ? "Enabled" : "Disabled",
                  line, was ? "enabled" : "disabled");
    // A repeated request succeeds but neither touches the capture format nor raises an event.
    if (was != enable) {
        port_.updateVideoCaptureFormat(line, !enable);
        if (notify) {
            port_.raiseCallEvent(
                line, enable ? call_event::VIDEOSHARING_TX : call_event::VIDEOSHARING_TX_END, 0);
        }
    }
    return true;
}

bool ApplicationSharing::startSharingApplication(int line, bool grab, const UniStr& windowId,
                                                 bool useStoredType) {
    if (!port_.hasLine(line)) {
        logger_->warn("Could not start sharing application because line %d does not exist", line);
        return false;
    }
    // The window and the flag are stored as requested, before the rules below can change what the
    // grabber gets.
    port_.setSharedWindowId(line, windowId);
    port_.setShareFlag(line, grab);
    const int stored = port_.getShareType(line);
    UniStr window;
    // With useStoredType the window counts only if the line really shares; otherwise grabbing is
    // refused and the window stays empty. Without it the grabber gets the caller's flag and window
    // number 0.
    if (useStoredType) {
        if (stored == TYPE_VIDEOSHARE || stored == TYPE_H239) {
            window = windowId;
        } else {
            grab = false;
        }
    }
    startScreenGrabbing(grab, window);
    return true;
}

UniStr ApplicationSharing::getSharedWindowId(int line) {
    return port_.hasLine(line) ? port_.getSharedWindowId(line) : UniStr();
}

void ApplicationSharing::startScreenGrabbing(bool grab, const UniStr& windowId) {
    logger_->info("Activating video grabbing from window [%s] (fullscreen %s)", windowId.c_str(),
                  grab ? "enabled" : "disabled");
    port_.setScreenGrabbing(grab, parseWindowId(windowId));
}

void ApplicationSharing::openPresentationChannel(int line) {
    logger_->info("Opening H.239 video out channel on line %d", line);
    port_.openPresentationChannel(line);
}

void ApplicationSharing::closePresentationChannel(int line) {
    logger_->info("Closing H.239 video out channel on line %d", line);
    port_.closePresentationChannel(line);
}

void ApplicationSharing::notifyCallEvent(int line, int event, int detail) {
    logger_->info("Line[%d]: Call event %s (%s)", line, TaveshApplication::getCallEventName(event),
                  TaveshApplication::getCallEventDetailName(detail));
    const bool exists = port_.hasLine(line);
    const int stored = exists ? port_.getShareType(line) : TYPE_NONE;
    switch (event) {
        case call_event::STATE_TERMINATED:
        case call_event::VIDEO_H239_TX_END:
        case call_event::VIDEO_H239_TX_FAILED: {
            // An end or failure of the presentation on a line that does not share through it is
            // dropped here, and the application does not hear of it.
            if (event != call_event::STATE_TERMINATED && stored != TYPE_H239) return;
            if (stored != TYPE_NONE) {
                // Only a normal end keeps the stored window id; a failure or the call's end
                // replaces it with an empty one.
                const UniStr window = event == call_event::VIDEO_H239_TX_END
                                          ? port_.getSharedWindowId(line)
                                          : UniStr();
                setApplicationShareType(line, stored, false);
                startSharingApplication(line, false, window, false);
            }
            break;
        }
        case call_event::VIDEO_TX_END:
            if (stored == TYPE_VIDEOSHARE) {
                setApplicationShareType(line, TYPE_NONE, false);
                startSharingApplication(line, false, UniStr(), false);
            }
            break;
        case call_event::VIDEO_H239_TX:
            if (stored == TYPE_H239) {
                const UniStr window = port_.getSharedWindowId(line);
                // No usable window number means the whole screen: an empty id gives grab true,
                // while "1F" gives grab false and window 31.
                startSharingApplication(line, parseWindowId(window) == 0, window, true);
            }
            break;
        case call_event::VIDEO_H239_TO_VIDEOSHARING:
        case call_event::VIDEOSHARING_TO_VIDEO_H239: {
            const bool toVideo = event == call_event::VIDEO_H239_TO_VIDEOSHARING;
            if (!toVideo && (!exists || stored != TYPE_VIDEOSHARE)) return;
            const UniStr window = exists ? port_.getSharedWindowId(line) : UniStr();
            // A swap needs a window to carry over. Without one it is handled as a failed
            // presentation, and the swap event itself is not passed on.
            if (window.isEmpty()) {
                notifyCallEvent(line, call_event::VIDEO_H239_TX_FAILED, 0);
                return;
            }
            // The application hears of the swap before the share type notice that follows from it.
            // The return below keeps the event from being passed on twice.
            port_.onCallEvent(line, event, detail);
            setApplicationShareType(line, toVideo ? TYPE_VIDEOSHARE : TYPE_H239, true);
            // If the new medium was refused, the stored type is now TYPE_NONE, and useStoredType
            // makes this call turn the grabbing off.
            startSharingApplication(line, parseWindowId(window) == 0, window, true);
            return;
        }
        default:
            break;
    }
    port_.onCallEvent(line, event, detail);
}

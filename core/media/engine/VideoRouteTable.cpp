#include "media/engine/VideoRouteTable.h"

#include <iterator>

namespace {

// The line's source of a pair (line 0 -> first, any other line -> second).
constexpr int lineSource(int line, int line0, int line1) {
    return line == 0 ? line0 : line1;
}

}  // namespace

VideoRouteTable::VideoRouteTable() {
    for (auto& row : route_) {
        for (int32_t& entry : row) entry = -1;
    }
}

int VideoRouteTable::at(int composer, int source) const {
    if (composer < 0 || composer >= kVideoComposerCount || source < 0 ||
        source >= kVideoSourceCount)
        return -1;
    return route_[composer][source];
}

void VideoRouteTable::assign(int composer, int destination, int winner, const int* candidates,
                             int count) {
    for (int i = 0; i < count; ++i) {
        const int s = candidates[i];
        if (s != winner && route_[composer][s] == destination) route_[composer][s] = -1;
    }
    if (winner >= 0) route_[composer][winner] = destination;
}

void VideoRouteTable::updateAll(const VideoRouteFlags& flags) {
    for (int c = 0; c < kVideoComposerCount; ++c) {
        for (int d = 0; d < kVideoDestinationCount; ++d) update(c, d, flags);
    }
}

void VideoRouteTable::update(int c, int d, const VideoRouteFlags& f) {
    const int l = f.currentLine == 0 ? 0 : 1;
    const int o = 1 - l;
    switch (c) {
        case VCOMP_LINE_0_OUT:
        case VCOMP_LINE_1_OUT: {
            const int k = c == VCOMP_LINE_0_OUT ? 0 : 1;
            const int j = 1 - k;
            if (d == VIDEO_DST_LOCAL) {
                const int candidates[] = {VIDEO_SRC_SCREEN_GRABBER, VIDEO_SRC_SLIDE_PRIVACY_MODE,
                                          VIDEO_SRC_SLIDE_AUDIO_ONLY, VIDEO_SRC_SLIDE_NO_WEBCAM,
                                          VIDEO_SRC_CAM};
                int winner = VIDEO_SRC_SLIDE_NO_WEBCAM;
                if (f.screenGrabbing && f.standardSharing[k]) {
                    winner = VIDEO_SRC_SCREEN_GRABBER;
                } else if (f.cameraPrivacy) {
                    winner = VIDEO_SRC_SLIDE_PRIVACY_MODE;
                } else if (f.cameraAttached) {
                    winner = VIDEO_SRC_CAM;
                }
                assign(c, d, winner, candidates, static_cast<int>(std::size(candidates)));
            } else if (d == VIDEO_DST_SECONDARY_0_REMOTE) {
                const int remote = lineSource(j, VIDEO_SRC_LINE_0_REMOTE, VIDEO_SRC_LINE_1_REMOTE);
                const int candidates[] = {VIDEO_SRC_NONE, VIDEO_SRC_SLIDE_STARTING_CALL,
                                          VIDEO_SRC_SLIDE_AUDIO_ONLY, remote};
                int winner = remote;
                if (f.remoteHidden[j]) {
                    winner = VIDEO_SRC_NONE;
                } else if (f.startingCall[j]) {
                    winner = VIDEO_SRC_SLIDE_STARTING_CALL;
                } else if (f.remoteAudioOnly[j]) {
                    winner = VIDEO_SRC_SLIDE_AUDIO_ONLY;
                }
                assign(c, d, winner, candidates, static_cast<int>(std::size(candidates)));
            } else if (d == VIDEO_DST_RECORDING_OVERLAY) {
                const int candidates[] = {VIDEO_SRC_RECORDING_OVERLAY};
                assign(c, d, VIDEO_SRC_RECORDING_OVERLAY, candidates, 1);
            } else if (d == VIDEO_DST_SLIDE_STARTING_CALL) {
                const int candidates[] = {VIDEO_SRC_SLIDE_STARTING_CALL};
                assign(c, d, f.startingCall[k] ? VIDEO_SRC_SLIDE_STARTING_CALL : -1, candidates, 1);
            } else if (d == VIDEO_DST_SLIDE_CALL_ON_HOLD) {
                const int candidates[] = {VIDEO_SRC_SLIDE_CALL_ON_HOLD};
                assign(c, d, VIDEO_SRC_SLIDE_CALL_ON_HOLD, candidates, 1);
            }
            break;
        }
        case VCOMP_MAIN:
            if (d == VIDEO_DST_LOCAL) {
                const int candidates[] = {VIDEO_SRC_SLIDE_AUDIO_ONLY, VIDEO_SRC_CAM,
                                          VIDEO_SRC_LINE_0_LOCAL, VIDEO_SRC_LINE_1_LOCAL,
                                          VIDEO_SRC_NONE};
                int winner = VIDEO_SRC_CAM;
                if (f.localHidden[l]) {
                    winner = VIDEO_SRC_NONE;
                } else if (f.localAudioOnly[l]) {
                    winner = VIDEO_SRC_SLIDE_AUDIO_ONLY;
                } else if (f.connected[l]) {
                    winner = lineSource(l, VIDEO_SRC_LINE_0_LOCAL, VIDEO_SRC_LINE_1_LOCAL);
                }
                assign(c, d, winner, candidates, static_cast<int>(std::size(candidates)));
            } else if (d == VIDEO_DST_MAIN_REMOTE || d == VIDEO_DST_SECONDARY_0_REMOTE) {
                const int line = d == VIDEO_DST_MAIN_REMOTE ? l : o;
                const int remote =
                    lineSource(line, VIDEO_SRC_LINE_0_REMOTE, VIDEO_SRC_LINE_1_REMOTE);
                const int candidates[] = {VIDEO_SRC_SLIDE_AUDIO_ONLY, remote, VIDEO_SRC_NONE};
                int winner = remote;
                if (f.remoteHidden[line]) {
                    winner = VIDEO_SRC_NONE;
                } else if (f.remoteAudioOnly[line]) {
                    winner = VIDEO_SRC_SLIDE_AUDIO_ONLY;
                }
                assign(c, d, winner, candidates, static_cast<int>(std::size(candidates)));
            } else if (d == VIDEO_DST_HEAD_UP_DISPLAY) {
                const int candidates[] = {VIDEO_SRC_HEAD_UP_DISPLAY};
                assign(c, d, VIDEO_SRC_HEAD_UP_DISPLAY, candidates, 1);
            } else if (d == VIDEO_DST_REMOTE_H239) {
                const int winner =
                    lineSource(l, VIDEO_SRC_LINE_0_REMOTE_H239, VIDEO_SRC_LINE_1_REMOTE_H239);
                const int candidates[] = {winner};
                assign(c, d, winner, candidates, 1);
            }
            break;
        case VCOMP_LINE_0_H239_OUT:
        case VCOMP_LINE_1_H239_OUT:
            if (d == VIDEO_DST_LOCAL_H239) {
                const int m = c == VCOMP_LINE_0_H239_OUT ? 0 : 1;
                const int candidates[] = {VIDEO_SRC_SCREEN_GRABBER, VIDEO_SRC_SLIDE_CALL_ON_HOLD};
                const int winner = (f.onHold[m] || f.standardSharing[l])
                                       ? VIDEO_SRC_SLIDE_CALL_ON_HOLD
                                       : VIDEO_SRC_SCREEN_GRABBER;
                assign(c, d, winner, candidates, 2);
            }
            break;
        case VCOMP_LINE_0_H239_IN:
        case VCOMP_LINE_1_H239_IN:
            if (d == VIDEO_DST_REMOTE_H239) {
                const int winner = c == VCOMP_LINE_0_H239_IN ? VIDEO_SRC_LINE_0_REMOTE_H239
                                                             : VIDEO_SRC_LINE_1_REMOTE_H239;
                const int candidates[] = {winner};
                assign(c, d, winner, candidates, 1);
            }
            break;
        case VCOMP_LOCAL_OUT_MONITOR:
            if (d == VIDEO_DST_LOCAL) {
                const int localH239 =
                    lineSource(l, VIDEO_SRC_LINE_0_LOCAL_H239, VIDEO_SRC_LINE_1_LOCAL_H239);
                const int local = lineSource(l, VIDEO_SRC_LINE_0_LOCAL, VIDEO_SRC_LINE_1_LOCAL);
                const int candidates[] = {localH239,
                                          VIDEO_SRC_NONE,
                                          VIDEO_SRC_SLIDE_AUDIO_ONLY,
                                          VIDEO_SRC_CAM,
                                          VIDEO_SRC_SLIDE_NO_WEBCAM,
                                          local};
                int winner = local;
                if (f.screenGrabbing && !f.standardSharing[l] && !f.cameraPreview[l]) {
                    winner = localH239;
                } else if (f.localHidden[l]) {
                    winner = VIDEO_SRC_NONE;
                } else if (f.localAudioOnly[l] && !f.startingCall[l]) {
                    winner = VIDEO_SRC_SLIDE_AUDIO_ONLY;
                } else if (f.cameraPreview[l]) {
                    winner = f.cameraAttached ? VIDEO_SRC_CAM : VIDEO_SRC_SLIDE_NO_WEBCAM;
                }
                assign(c, d, winner, candidates, static_cast<int>(std::size(candidates)));
            }
            break;
        default:
            break;
    }
}

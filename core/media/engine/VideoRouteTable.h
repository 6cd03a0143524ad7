#pragma once

#include <cstdint>

#include "media/engine/VideoEngineIds.h"

// What the route rules read: the per-line and global flags of the video
// engine, the current line, and whether a camera is attached.
struct VideoRouteFlags {
    int numLines = 1;
    int currentLine = 0;
    bool cameraAttached = false;
    bool sharedRecordingOverlay = false;
    bool cameraPrivacy = false;
    bool screenGrabbing = false;
    // Per line (index = line).
    bool localAudioOnly[2] = {false, false};
    bool remoteAudioOnly[2] = {false, false};
    bool startingCall[2] = {false, false};
    bool recording[2] = {false, false};
    bool encoding[2] = {false, false};
    bool standardSharing[2] = {false, false};
    bool connected[2] = {false, false};
    bool onHold[2] = {false, false};
    bool localHidden[2] = {false, false};
    bool remoteHidden[2] = {false, false};
    bool cameraPreview[2] = {true, true};
};

// For every composer slot and source, the destination that the source fills
// in that composer, or -1. A source fills at most one destination of a
// composer; the rules (update) name, for one composer and destination, the
// winner among a fixed set of candidate sources.
//
// Rules, k the line of a line output and j the other line, l the current
// line and o the other one:
// - VCOMP_LINE_k_OUT
//   VIDEO_DST_LOCAL: SCREEN_GRABBER when grabbing with standard sharing on
//     k, else SLIDE_PRIVACY_MODE in privacy mode, else CAM with a camera, else
//     SLIDE_NO_WEBCAM (SLIDE_AUDIO_ONLY is only ever taken off here);
//   VIDEO_DST_SECONDARY_0_REMOTE: NONE when j's remote video is hidden, else
//     SLIDE_STARTING_CALL while j sets up a call, else SLIDE_AUDIO_ONLY when j's
//     far end sends audio only, else LINE_j_REMOTE;
//   VIDEO_DST_RECORDING_OVERLAY: RECORDING_OVERLAY;
//   VIDEO_DST_SLIDE_STARTING_CALL: SLIDE_STARTING_CALL while k sets up a call
//     (otherwise it is taken off);
//   VIDEO_DST_SLIDE_CALL_ON_HOLD: SLIDE_CALL_ON_HOLD.
// - VCOMP_MAIN
//   VIDEO_DST_LOCAL: NONE when l's local video is hidden, else
//     SLIDE_AUDIO_ONLY when l sends audio only, else LINE_l_LOCAL when l is
//     connected, else CAM;
//   VIDEO_DST_MAIN_REMOTE / VIDEO_DST_SECONDARY_0_REMOTE: for l / o, NONE
//     when hidden, else SLIDE_AUDIO_ONLY for a far end sending audio only,
//     else the line's remote video;
//   VIDEO_DST_HEAD_UP_DISPLAY: HEAD_UP_DISPLAY;
//   VIDEO_DST_REMOTE_H239: LINE_l_REMOTE_H239 (the other line's entry stays).
// - VCOMP_LINE_m_H239_OUT, VIDEO_DST_LOCAL_H239: SLIDE_CALL_ON_HOLD when m is
//   on hold or the current line shares in its people video, else SCREEN_GRABBER.
// - VCOMP_LINE_n_H239_IN, VIDEO_DST_REMOTE_H239: LINE_n_REMOTE_H239.
// - VCOMP_LOCAL_OUT_MONITOR, VIDEO_DST_LOCAL: LINE_l_LOCAL_H239 when grabbing
//   without standard sharing and without camera preview on l, else NONE when
//   l's local video is hidden, else SLIDE_AUDIO_ONLY when l sends audio only
//   and is not setting up a call, else CAM (SLIDE_NO_WEBCAM without a camera)
//   while previewing, else LINE_l_LOCAL.
// Pairs without a rule leave the table unchanged.
class VideoRouteTable {
public:
    VideoRouteTable();

    // The rule of one composer and destination.
    void update(int composer, int destination, const VideoRouteFlags& flags);
    // Every composer 0..7, inside each every destination 0..8, in this order.
    void updateAll(const VideoRouteFlags& flags);
    // The destination source s fills in composer c, or -1 (also for values
    // outside the table).
    int at(int composer, int source) const;

private:
    // Gives d to the winner, taking d from every other candidate that held it.
    void assign(int composer, int destination, int winner, const int* candidates, int count);

    int32_t route_[kVideoComposerCount][kVideoSourceCount];
};

#pragma once

#include <cstdint>

class VideoComposer;

// What the video engine asks of its owner, the media manager: composers of
// a class for its slots, the AV sync test's video step, and the one fact of
// the core it reads. The media manager implements it; tests implement it
// with their own composers and generator.
class EngineVideoOwner {
public:
    // Composer classes: the owner's default class, the software composer,
    // the pass-through composer of the desktop view.
    static constexpr int COMPOSER_CLASS_DEFAULT = 0;
    static constexpr int COMPOSER_CLASS_SOFTWARE = 1;
    static constexpr int COMPOSER_CLASS_PASSTHROUGH = 2;

    virtual ~EngineVideoOwner() = default;

    // A composer of that name and class with a reference for the caller, or
    // null when the class cannot be made.
    virtual VideoComposer* createComposer(const char* name, int composerClass) = 0;
    // The AV sync test's video step on a camera frame (I420, changed in
    // place while the test runs). Called on the camera's capture thread with
    // the frame locked.
    virtual void processAVSyncVideo(uint8_t* frame, int width, int height) = 0;
    // Whether the core runs its high-end video: without it a detached
    // camera leaves a small black picture behind rather than none.
    virtual bool isHighEndVideoEnabled() = 0;
};

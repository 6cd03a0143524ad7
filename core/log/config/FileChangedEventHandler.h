#pragma once

// Told by a ConfigFileObserver that the file it watches has changed. Called on
// the observer's own thread; the handler does its own locking.
class FileChangedEventHandler {
public:
    virtual ~FileChangedEventHandler() = default;

    // userData is what the observer was given at construction, unchanged.
    virtual void onFileChanged(void* userData) = 0;
};

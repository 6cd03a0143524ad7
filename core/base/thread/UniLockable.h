#pragma once

// Interface of a class that others may lock from outside (media channels,
// RTP sessions, packet queues, image buffers).
class UniLockable {
public:
    virtual ~UniLockable() = default;

    virtual bool lock() = 0;
    virtual bool unlock() = 0;
};

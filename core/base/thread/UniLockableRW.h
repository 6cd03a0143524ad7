#pragma once

// Interface of a class that others may lock from outside for reading (shared)
// or writing (exclusive).
class UniLockableRW {
public:
    virtual bool lockRead() = 0;
    virtual bool lockWrite() = 0;
    virtual bool unlockRead() = 0;
    virtual bool unlockWrite() = 0;

    virtual ~UniLockableRW() = default;
};

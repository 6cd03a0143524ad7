#pragma once

#include "base/thread/UniLockableRW.h"
#include "base/thread/UniRWLock.h"

// Mix-in that makes a class lockable from outside with one readers-writer lock.
class UniLockableImplRW : public UniLockableRW {
public:
    bool lockRead() override {
        rwLock_.lockRead();
        return true;
    }
    bool lockWrite() override {
        rwLock_.lockWrite();
        return true;
    }
    bool unlockRead() override {
        rwLock_.unlockRead();
        return true;
    }
    bool unlockWrite() override {
        rwLock_.unlockWrite();
        return true;
    }

protected:
    UniRWLock rwLock_;
};

#pragma once

#include "base/container/TUniVector.h"
#include "base/object/ReferencedObject.h"
#include "base/thread/UniMutex.h"
#include "net/socket/NetInterface.h"

// The interfaces reported to the application: a locked list of NetInterface
// records that it owns. getAt hands out a pointer that stays valid only while
// that entry is not removed.
class NetInterfaceArray : public ReferencedObject {
public:
    // A capacity below 1 means 32.
    explicit NetInterfaceArray(int capacity = 32);
    ~NetInterfaceArray() override;

    // Appends a new record; false (nothing added) when the list cannot grow.
    bool add(int type, int state, int active);
    int getCount() const;
    // Null outside the list.
    NetInterface* getAt(int index) const;
    // Takes the record out under the lock and deletes it after unlocking.
    bool removeAt(int index);

private:
    mutable UniMutex mutex_;
    TUniVector<NetInterface*> interfaces_;
};

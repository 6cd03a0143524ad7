#include "net/socket/NetInterfaceArray.h"

#include <mutex>

NetInterfaceArray::NetInterfaceArray(int capacity) : interfaces_(capacity > 0 ? capacity : 32) {}

NetInterfaceArray::~NetInterfaceArray() {
    for (NetInterface* entry : interfaces_) delete entry;
}

bool NetInterfaceArray::add(int type, int state, int active) {
    auto* entry = new NetInterface(type, state, active);
    std::lock_guard<UniMutex> guard(mutex_);
    if (!interfaces_.add(entry)) {
        delete entry;
        return false;
    }
    return true;
}

int NetInterfaceArray::getCount() const {
    std::lock_guard<UniMutex> guard(mutex_);
    return interfaces_.size();
}

NetInterface* NetInterfaceArray::getAt(int index) const {
    std::lock_guard<UniMutex> guard(mutex_);
    return interfaces_.get(index);
}

bool NetInterfaceArray::removeAt(int index) {
    NetInterface* entry;
    {
        std::lock_guard<UniMutex> guard(mutex_);
        entry = interfaces_.get(index);
        if (entry == nullptr || !interfaces_.removeAt(index)) return false;
    }
    delete entry;
    return true;
}

#pragma once

// The reference counting of a call-control object that the SIP stack sees
// through one of its interfaces. The implementing class forwards both calls
// to its own ReferencedObject count, so UniRef holds these interfaces.
class SIPCountedHandle {
public:
    virtual int addRef() = 0;
    virtual int release() = 0;

protected:
    ~SIPCountedHandle() = default;
};

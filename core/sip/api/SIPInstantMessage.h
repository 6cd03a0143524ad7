#pragma once

#include "base/container/UniBody.h"
#include "base/text/UniStr.h"
#include "sip/api/SIPCountedHandle.h"

class SIPTransaction;

// An instant message of call control while its MESSAGE request is in
// progress: the data it was built from, the client transaction carrying it and
// a done flag that the manager's purge looks at.
class SIPInstantMessage : public SIPCountedHandle {
public:
    virtual UniStr getTarget() = 0;
    virtual UniStr getSenderUri() = 0;
    virtual UniStr getSenderDisplayName() = 0;
    virtual UniBody getBody() = 0;
    virtual void setTransaction(SIPTransaction* transaction) = 0;
    virtual bool isForTransaction(const SIPTransaction* transaction) = 0;
    virtual bool isDone() = 0;
    virtual void setDone() = 0;

protected:
    virtual ~SIPInstantMessage() = default;
};

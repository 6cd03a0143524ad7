// The core object as a call's recording sees it: the recordings list the
// finished recording joins and the application's recording notices.

#include "app/core/CoreCallCore.h"
#include "app/core/TaveshCore.h"
#include "app/host/CoreApplication.h"
#include "datastore/recording/RecordedCallList.h"

RecordedCallList* CoreCallCore::getRecordedCallList() {
    // The stores own the list until the core object goes, after its calls.
    return context_.core.getRecordedCallList().get();
}

void CoreCallCore::onRecordingCallNotification(int lineIndex, int status) {
    if (context_.shutdown.isShuttingDown() || context_.application == nullptr) return;
    context_.application->onRecordingCall(status != CallRecordingHost::STATUS_STARTED, lineIndex);
}

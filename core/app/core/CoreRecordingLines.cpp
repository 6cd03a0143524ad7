#include "app/core/CoreRecordingLines.h"

#include "app/core/TaveshCore.h"
#include "calls/handler/CallHandler.h"
#include "datastore/recording/RecordedCall.h"

int CoreRecordingLines::getLineCount() {
    return core_.getNumLines();
}

UniStr CoreRecordingLines::getRecordingInProgress(int line) {
    const UniRef<CallHandler> handler = core_.getCallHandler(line);
    const UniRef<RecordedCall> recording =
        handler ? handler->getRecordedCall() : UniRef<RecordedCall>();
    return recording ? recording->getFile(RecordedCall::FILE_METADATA) : UniStr();
}

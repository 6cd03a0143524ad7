#pragma once

#include "base/object/UniRef.h"
#include "chat/log/ChatRecording.h"

class RecordedCall;
class RecordedCallList;

// A recorded call of the recordings list as the chat log of its text chat
// sees it: the chat file beside the metadata, the chat flag, description
// and end date, and the metadata file. The list's table mutex guards the
// record, so every access takes it.
class CoreRecordedCallChat : public ChatRecording {
public:
    CoreRecordedCallChat(UniRef<RecordedCallList> list, UniRef<RecordedCall> recording);

    UniStr getChatFilePath() override;
    void setHasTextChat() override;
    UniStr getDescription() override;
    void setDescription(const UniStr& description) override;
    UniDate getEndDate() override;
    void setEndDate(const UniDate& date) override;
    bool saveMetadata() override;

private:
    ~CoreRecordedCallChat() override;

    UniRef<RecordedCallList> list_;
    UniRef<RecordedCall> recording_;
};

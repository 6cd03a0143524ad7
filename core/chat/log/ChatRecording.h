#pragma once

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"
#include "base/time/UniDate.h"

// What a chat log needs of the recording it belongs to: where the chat file
// lies, the recording's chat flag, description and end date, and the saving
// of its metadata file. The core binds it to the recorded call (the call
// handler's recording, or one the core makes with chat); tests keep the
// values in memory.
//
// Reference counted: the chat log holds one reference for its life. Called on
// the thread that adds to or releases the chat log, under the log's table
// mutex.
class ChatRecording : public ReferencedObject {
public:
    // The recording's chat file: its base name with ".txt".
    virtual UniStr getChatFilePath() = 0;
    // Sets the recording's "has_text_chat" to "true".
    virtual void setHasTextChat() = 0;
    virtual UniStr getDescription() = 0;
    virtual void setDescription(const UniStr& description) = 0;
    virtual UniDate getEndDate() = 0;
    virtual void setEndDate(const UniDate& date) = 0;
    // Writes the recording's metadata file; false when it could not.
    virtual bool saveMetadata() = 0;

protected:
    ~ChatRecording() override = default;
};

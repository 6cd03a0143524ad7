#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "base/container/UniTable.h"
#include "base/object/UniRef.h"
#include "chat/log/ChatRecording.h"

class ChatMsg;
class UniLogger;

// The text chat kept beside one recording: a table of ChatMsg records that
// mirrors the recording's chat file (ChatLogFile). It reads the file when it
// is made; each message added outside a batch of updates is appended to the
// file at once; a replace, the end of a batch that changed the table, and the
// release (when anything was written) rewrite the whole file. At release a
// recording without a description gets "Chat" and the start of the first
// message, and one without a valid end date the current local time.
//
// The file is never cut in place: appends go to the end of the file as it
// is, so a crash keeps every line written before, and a rewrite goes to a
// temporary file beside it that is synced and renamed over it, so the file
// is either the old one or the new one, without older bytes left behind.
//
// The table holds the newest MAXIMUM messages: adding one more, or loading a
// longer file, drops the oldest.
//
// Thread-safe: every operation holds the table's recursive mutex while it
// changes the table or the file, so lines reach the file in table order.
class ChatLogger : public UniTableInt {
public:
    static constexpr int MAXIMUM = 1000;
    static constexpr const char* LOGGER_NAME = "TaveshCore";
    static constexpr const char* DESCRIPTION_PREFIX = "Chat";
    static constexpr const char* DESCRIPTION_ELLIPSIS = "...";
    // Characters (UTF-8 code points) of the first body in the description.
    static constexpr int DESCRIPTION_BODY_CHARACTERS = 16;
    // A line above this is skipped as corrupt when the file is read, so that
    // what a load holds stays bounded by MAXIMUM lines of this size.
    static constexpr size_t MAX_LINE_BYTES = 64 * 1024;

    // Holds a reference to the recording (not null), marks it as having text
    // chat and reads its chat file.
    explicit ChatLogger(ChatRecording* recording);

    // Reads the chat file into the table (emptied first); false when the
    // file does not exist or cannot be read. Writes nothing.
    bool load();
    // Rewrites the chat file from the table; saves the recording's metadata
    // first. False when the file could not be replaced (it then stays as it
    // was).
    bool saveAll();
    // Appends the message's line to the chat file; false when the file could
    // not be opened or written.
    bool appendToFile(const ChatMsg& message);

    // A ChatMsg (any other record is refused). Outside a batch the message is
    // appended to the file at once, after the oldest was dropped when the
    // table is over MAXIMUM; inside one the file is rewritten when the batch
    // closes.
    bool add(UniRecord* record) override;
    // newRecord takes oldRecord's key and place; the file is rewritten.
    bool replace(UniRecord* oldRecord, UniRecord* newRecord) override;
    // Inside a batch the file is rewritten when the batch closes; outside
    // one nothing is written.
    bool remove(UniRecord* record) override;
    // Empties the table; nothing is written.
    bool removeAll() override;
    // Closing the outermost batch after a change rewrites the file.
    int changeUpdateCount(bool begin) override;

    int getMaximum() const { return maximum_; }
    ChatRecording* getRecording() const { return recording_.get(); }

protected:
    // Gives the recording its description and end date when missing and,
    // when anything was written, rewrites the file.
    ~ChatLogger() override;

private:
    // Opens the append descriptor unless open; false (logged) when it cannot.
    bool openForAppend(const std::string& path);
    void closeAppend();
    // Drops the oldest messages until the table holds at most MAXIMUM.
    void dropOldest();
    // Removes every record through the base table's remove.
    void clearTable();

    UniRef<ChatRecording> recording_;
    int maximum_ = MAXIMUM;
    std::atomic<bool> dirty_{false};
    // The chat file opened for appending, or -1; under the table mutex.
    int appendFd_ = -1;
    // The file was appended to or rewritten since creation (the release then
    // rewrites it); under the table mutex.
    bool written_ = false;
    UniLogger* logger_;
};

#pragma once

#include <cstdint>

#include "base/container/UniRecord.h"
#include "base/text/UniStr.h"
#include "base/time/UniDate.h"
#include "base/time/UniTimeSpan.h"

// One recording of a call: its metadata file and the media and chat files
// beside it, and what the metadata holds (name, description, start and end,
// the parties). A record keyed by an int (its id in the recordings list, -1
// while it has none), with 13 fields for the table queries:
//
//    0 "name"             the name                       text order, any case
//    1 "description"      the description                text order, any case
//    2 "start_date"       start in its own layout        calendar order
//    3 "end_date"         end in its own layout          calendar order
//    4 "delta"            end - start as "%H:%M:%S"      span order
//    5 "size"             bytes of the eight files       size order
//    6 (no name)          as 2                           start time of day
//    7 (no name)          as 3                           end time of day
//    8 "local_party"      own address                    text order, any case
//    9 "remote_party"     far end's address              text order, any case
//   10 "remote_endpoint"  far end's device               text order, any case
//   11 "has_text_chat"    "true" or "false"              false before true
//   12 "duration_seconds" end - start in whole seconds   span order
//
// The metadata file is "<base>.rec" (key = value lines) or, from older
// versions, the binary "<base>.dat"; the media files are "<base>_AI.qrv",
// "_AO", "_VI", "_VO", "_VH239I", "_VH239O" (".psa" and ".psv" beside a
// ".dat") and the chat text "<base>.txt", all in the metadata file's folder.
//
// No lock of its own: the recordings list's table mutex guards the records
// it holds; the call handler and the chat log save their own recording on
// their threads.
class RecordedCall : public UniRecordInt {
public:
    static constexpr int FIELD_COUNT = 13;
    enum Field : int {
        FIELD_NAME = 0,
        FIELD_DESCRIPTION,
        FIELD_START_DATE,
        FIELD_END_DATE,
        FIELD_DELTA,
        FIELD_SIZE,
        FIELD_START_TIME_OF_DAY,
        FIELD_END_TIME_OF_DAY,
        FIELD_LOCAL_PARTY,
        FIELD_REMOTE_PARTY,
        FIELD_REMOTE_ENDPOINT,
        FIELD_HAS_TEXT_CHAT,
        FIELD_DURATION_SECONDS,
    };
    // The files of a recording, metadata first.
    enum File : int {
        FILE_METADATA = 0,
        FILE_AUDIO_IN,
        FILE_AUDIO_OUT,
        FILE_VIDEO_IN,
        FILE_VIDEO_OUT,
        FILE_PRESENTATION_IN,
        FILE_PRESENTATION_OUT,
        FILE_CHAT,
        FILE_COUNT,
    };
    // The smallest ".dat" file: the date, the duration and two lengths.
    static constexpr long LEGACY_MIN_BYTES = 28;
    // Longest name or description a ".dat" file holds.
    static constexpr int LEGACY_MAX_TEXT = 255;
    // What a ".rec" file without the key gives.
    static constexpr const char* UNKNOWN_TEXT = "[unknown]";

    // No files, empty texts, unset dates (month 0), no chat, no key.
    RecordedCall();

    // --- record fields -----------------------------------------------------------
    int getFieldCount() const override { return FIELD_COUNT; }
    UniStr getValue(const UniStrAbstract& name) const override;
    UniStr getValue(int index) const override;
    UniStr getFieldName(int index) const override;
    // "name", "description", "local_party", "remote_party", "remote_endpoint"
    // store the text; "has_text_chat" takes "true" (any case) or a non-zero
    // number as true, anything else as false. False for any other name.
    bool setValue(const UniStrAbstract& name, const UniStrAbstract& value) override;
    // The names setValue takes as texts (exact).
    static bool isWritableField(const UniStrAbstract& name);
    bool hasField(const UniStrAbstract& name) const override;
    int getFieldIndex(const UniStrAbstract& name) const override;
    int compareField(int index, const UniRecord* other) const override;
    // Every field and file name, no key.
    UniRecord* clone() const override;

    // --- files ---------------------------------------------------------------------
    // Stores the metadata file and derives the others from it (the chat flag
    // from whether the chat file exists; a ".dat" sets only its two media
    // files). Always true.
    bool setMetadataPath(const UniStrAbstract& path);
    const UniStr& getFile(int file) const;
    // The metadata file's extension is "dat" in any case.
    bool isLegacy() const;
    // False when the file is missing or cannot be read in its form.
    bool loadMetadata();
    // Replaces the file through a temporary file renamed over it; false when
    // any step failed (the old file then stays whole).
    bool saveMetadata();
    // Deletes the eight files (a missing one is no error) and clears the chat
    // flag; true when the metadata file is gone.
    bool deleteFiles();
    // Sum of the sizes of the eight files; a missing one counts 0.
    int64_t getTotalSize() const;
    // The same object, or the same metadata file name; false for null.
    bool isSameRecording(const RecordedCall* other) const;
    // The metadata file's name without extension, in double quotes.
    UniStr getQuotedName() const;

    // --- members -------------------------------------------------------------------
    const UniStr& getName() const { return name_; }
    void setName(const UniStrAbstract& name) { name_ = name; }
    const UniStr& getDescription() const { return description_; }
    void setDescription(const UniStrAbstract& text) { description_ = text; }
    const UniDate& getStartDate() const { return startDate_; }
    void setStartDate(const UniDate& date) { startDate_ = date; }
    const UniDate& getEndDate() const { return endDate_; }
    void setEndDate(const UniDate& date) { endDate_ = date; }
    const UniStr& getLocalParty() const { return localParty_; }
    void setLocalParty(const UniStrAbstract& text) { localParty_ = text; }
    const UniStr& getRemoteParty() const { return remoteParty_; }
    void setRemoteParty(const UniStrAbstract& text) { remoteParty_ = text; }
    const UniStr& getRemoteEndpoint() const { return remoteEndpoint_; }
    void setRemoteEndpoint(const UniStrAbstract& text) { remoteEndpoint_ = text; }
    bool hasTextChat() const { return hasTextChat_; }
    void setHasTextChat(bool chat) { hasTextChat_ = chat; }

    // End date minus start date.
    UniTimeSpan getDuration() const;

protected:
    ~RecordedCall() override = default;

private:
    bool loadLegacy();
    bool loadText();
    bool saveLegacy();
    bool saveText();
    // This date with the other's time of day: their order by time.
    static int compareTimeOfDay(const UniDate& mine, const UniDate& other);

    UniStr files_[FILE_COUNT];
    UniStr name_;
    UniStr description_;
    UniDate startDate_;
    UniDate endDate_;
    UniStr localParty_;
    UniStr remoteParty_;
    UniStr remoteEndpoint_;
    bool hasTextChat_ = false;
};

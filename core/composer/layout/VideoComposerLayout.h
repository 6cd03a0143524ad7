#pragma once

#include <memory>
#include <vector>

#include "base/text/UniStr.h"
#include "composer/layout/VideoSourceLayoutEntry.h"

class UniLogger;

// A named list of layout entries, one per source name, and its text form:
//
//   VIDEO_SRC_CAM = { enabled = true, priority = 20, x = 0.00, scale = 1.00, halign = center }
//   VIDEO_SRC_LINE_0_REMOTE = { enabled = false }
//
// The text only changes entries the layout already holds, so the usual round
// is: the composer's getLayout, setFromString, the composer's setLayout.
//
// Grammar (what setFromString reads):
// - blocks end with "}"; the last block is read first, so of two blocks naming
//   one source the earlier one wins;
// - a block is NAME "=" "{" KEY "=" VALUE ("," KEY "=" VALUE)* "}", blanks,
//   tabs, CR and LF around names, keys and values trimmed;
// - "enabled": "true" in any case or a non-zero integer; "priority": integer;
//   "x", "y", "scale", "scaleY": decimal (always with a point, whatever the
//   process locale); "halign": left/center/right; "valign": top/center/bottom;
//   the other options: exactly "true" sets them, anything else clears them;
// - a key starting with "#" is a comment (the printer writes options that
//   were never given that way);
// - an empty key or value, an unknown key or alignment fails the whole block:
//   it changes nothing (the other blocks still apply).
//
// Entries are owned; names compare exactly. Not thread-safe: each user holds
// its own layout.
class VideoComposerLayout {
public:
    VideoComposerLayout() = default;
    explicit VideoComposerLayout(const char* name) : name_(name != nullptr ? name : "") {}
    VideoComposerLayout(const VideoComposerLayout& other);
    VideoComposerLayout& operator=(const VideoComposerLayout& other);
    ~VideoComposerLayout() = default;

    void clear() { entries_.clear(); }
    // An entry with the default values (or the given ones) under that name;
    // false when the name is taken.
    bool addSource(const UniStrAbstract& name);
    bool addSource(const UniStrAbstract& name, const VideoSourceLayoutEntry& values);
    int indexOf(const UniStrAbstract& name) const;
    bool contains(const UniStrAbstract& name) const { return indexOf(name) >= 0; }
    // Copies the entry's values out; false when absent (or index out of range).
    bool getSource(const UniStrAbstract& name, VideoSourceLayoutEntry& out) const;
    bool getSource(int index, UniStr& nameOut, VideoSourceLayoutEntry& out) const;
    // Copies the values in (the entry keeps its name); false when absent.
    bool setSource(const UniStrAbstract& name, const VideoSourceLayoutEntry& values);
    bool removeSource(const UniStrAbstract& name);
    int getNumSources() const { return static_cast<int>(entries_.size()); }

    // Applies the text's blocks; the number of entries changed. Pieces of the
    // first block that fails are logged when a logger is given.
    int setFromString(const UniStrAbstract& text, UniLogger* logger);
    int setFromString(const char* text, UniLogger* logger);
    // One line per entry, in list order; reads back to the same values.
    UniStr toString() const;

    const UniStr& getName() const { return name_; }
    void setName(const UniStrAbstract& name) { name_ = name; }

private:
    VideoSourceLayoutEntry* find(const UniStrAbstract& name) const;
    // One block's text (before its "}"): true when it named an entry and every
    // piece was good.
    bool applyBlock(const UniStr& block, UniLogger* logger);

    UniStr name_;
    std::vector<std::unique_ptr<VideoSourceLayoutEntry>> entries_;
};

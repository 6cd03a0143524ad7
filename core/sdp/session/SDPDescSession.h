#pragma once

#include "base/container/TUniVector.h"
#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"

class SDPField;
class UniLogger;

// One SDP text held as an ordered list of line objects.
//
// Order (kept by addField, the only way lines enter): all session-level lines
// first, by type code; then each media section, its m= line followed by its
// other lines by type code; equal type codes in the order they were added. So
// the printed text follows the RFC 4566 letter order whatever order the parsed
// text had.
//
// Parsing is lenient: a line that is not "<letter>=" is skipped with a WARN
// line and makes parse() report false; a letter without a line class is
// skipped silently; values a line class cannot read still give a line. A
// description holds at most kMaxLines lines, so that a remote body cannot
// make it grow without bound.
//
// No lock: one thread at a time uses a description; descriptions are handed
// between threads by reference.
class SDPDescSession : public ReferencedObject {
public:
    using Lines = TUniVector<SDPField*, false, SDPField*&>;

    // Lines that parse() keeps; further lines are skipped with a WARN line.
    static constexpr int kMaxLines = 4096;

    SDPDescSession();
    // An empty description, then parse(text) (its result is not reported).
    explicit SDPDescSession(const UniStrAbstract& text);
    explicit SDPDescSession(const char* text);

    // Adds the lines of the text; true when no line had to be skipped.
    bool parse(const UniStrAbstract& text);
    bool parse(const char* text);
    // Every line followed by CR LF; empty for an empty description.
    UniStr toString() const;

    // Inserts the line at its place, taking a reference; false when it cannot
    // be placed (negative media index, a second m= line for a section, a
    // media-level line without its m= line).
    bool addField(SDPField* line);
    // Removes the line at index, releasing the description's reference.
    bool removeFieldAt(int index);
    // The first line at or after start with that type code and media index
    // (reference added), or null; the search ends at the first line of a
    // greater media index.
    SDPField* findField(int type, int mediaIndex, int start = 0) const;
    // The line at index (reference added), or null.
    SDPField* getFieldAt(int index) const;
    int getFieldCount() const { return lines_.size(); }
    // Position of the first line at or after start with that media index, or -1.
    int findFirstFieldOfMedia(int mediaIndex, int start = 0) const;
    // m= lines, or those whose media equals the name (any case).
    int countMedia(const char* media = nullptr) const;
    // A deep copy; its nextCapabilityNumber is 1.
    SDPDescSession* clone() const;
    // v=0, s=- and t=0 0 at session level where missing.
    void addMandatoryLines();
    // The value of the first session-level s= line, or empty.
    UniStr getSessionName() const;
    bool mediaHasFormat(int mediaIndex, const char* format) const;

    // The next free RFC 5939 capability number; the offer builder advances it.
    int nextCapabilityNumber = 1;

protected:
    ~SDPDescSession() override;

private:
    SDPField* lineAt(int index) const { return lines_.get(index); }
    int insertPosition(const SDPField* line) const;

    Lines lines_;
    UniLogger* logger_;
};

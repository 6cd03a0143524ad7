#pragma once

#include <string_view>
#include <vector>

#include "base/text/UniHeader.h"

class SIPTextBlock;

// The header of one SIP message: its fields in order (printed exactly in
// that order, never sorted or grouped), lookup by kind, and the factory that
// turns one header line into the field class of its kind.
//
// Each list operation takes the header's mutex for its own duration.
class SIPHeader : public UniHeader {
public:
    SIPHeader() = default;

    // Creates the field class of the kind, reads the text into it and appends
    // it (a field whose value does not parse is appended all the same). Kind
    // 0 adds nothing and returns false.
    virtual bool addFieldText(int kind, const UniStrAbstract& text);
    // A field of kind 0 holding the name as given and the whole text as value.
    virtual bool addFieldByName(const UniStrAbstract& name, const UniStrAbstract& text);

    // One header line of a received message, name and value as found around
    // its first ":" (the name untrimmed): looked up by name (compact forms
    // included); names outside the table and the authentication and Date
    // kinds give one field; every other kind is split at commas outside
    // double quotes, one field per piece. Returns the number of fields added.
    int addHeaderLine(const UniStrAbstract& name, const UniStrAbstract& value);
    // The same for a line whose value text lies in block: the fields refer
    // into it and read their text on first use.
    int addReceivedLine(std::string_view name, std::string_view text, SIPTextBlock* block);
    // The fields of such a line, each with the caller's reference, appended
    // to out instead (a whole head is then added with adoptFields).
    static int readReceivedLine(std::string_view name, std::string_view text, SIPTextBlock* block,
                                std::vector<UniHeaderField*>& out);

protected:
    ~SIPHeader() override = default;
};

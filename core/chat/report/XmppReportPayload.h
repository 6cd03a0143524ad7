#pragma once

#include <cstdint>

#include "base/container/TUniVector.h"
#include "base/text/UniStr.h"

// One item of a report: a flag, a number or a text.
struct XmppReportItem {
    enum Kind { Bool, Int, UInt64, Text };
    Kind kind = Text;
    bool flag = false;
    int number = 0;
    uint64_t wide = 0;
    UniStr text;
};

// The payload of a report to the core: its items in order. The payload owns
// its items and frees them with itself.
class XmppReportPayload {
public:
    XmppReportPayload() = default;
    ~XmppReportPayload();
    XmppReportPayload(const XmppReportPayload&) = delete;
    XmppReportPayload& operator=(const XmppReportPayload&) = delete;

    void addBool(bool value);
    void addInt(int value);
    void addUInt64(uint64_t value);
    void addText(const UniStr& value);

    int size() const { return items_.size(); }
    bool isEmpty() const { return items_.size() == 0; }
    // The item at index, or null outside the range.
    const XmppReportItem* at(int index) const;
    // Moves every item of other to the end of this payload.
    void takeAll(XmppReportPayload& other);

private:
    bool add(XmppReportItem* item);
    TUniVector<XmppReportItem*> items_;
};

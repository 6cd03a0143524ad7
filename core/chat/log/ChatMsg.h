#pragma once

#include "base/container/UniRecord.h"
#include "base/text/UniStr.h"
#include "base/time/UniDate.h"

// One message of a recording's text chat: when it was written (local time),
// who wrote it, which way it went and what it said. Fields, by index:
// 0 "date", 1 "author", 2 "msg_direction" (0 incoming, 1 outgoing, -1
// neither), 3 "msg_body".
class ChatMsg : public UniRecordInt {
public:
    static constexpr int FIELD_DATE = 0;
    static constexpr int FIELD_AUTHOR = 1;
    static constexpr int FIELD_DIRECTION = 2;
    static constexpr int FIELD_BODY = 3;
    static constexpr int FIELD_COUNT = 4;

    static constexpr int DIRECTION_NONE = -1;
    static constexpr int DIRECTION_INCOMING = 0;
    static constexpr int DIRECTION_OUTGOING = 1;

    // "incoming", "outgoing", or the empty text for any other direction.
    static const char* directionText(int direction);
    // "incoming" 0, "outgoing" 1 (ASCII case ignored), anything else -1.
    static int directionOf(const UniStrAbstract& text);

    // The current local time (text layout 0), no author or body, no
    // direction.
    ChatMsg();
    ChatMsg(const UniDate& date, const UniStr& author, int direction, const UniStr& body);

    const UniDate& getDate() const { return date_; }
    void setDate(const UniDate& date) { date_ = date; }
    const UniStr& getAuthor() const { return author_; }
    void setAuthor(const UniStr& author) { author_ = author; }
    int getDirection() const { return direction_; }
    void setDirection(int direction) { direction_ = direction; }
    const UniStr& getBody() const { return body_; }
    void setBody(const UniStr& body) { body_ = body; }

    using UniRecord::getValue;
    int getFieldCount() const override { return FIELD_COUNT; }
    // 0: the date in its own text layout; 1: author; 2: the direction's text;
    // 3: body; any other index: the empty text.
    UniStr getValue(int index) const override;
    // Messages are changed through their setters only: always false.
    bool setValue(const UniStrAbstract& name, const UniStrAbstract& value) override;
    bool isValid() const override { return true; }
    // Exactly "date", "author", "msg_direction" and "msg_body".
    bool hasField(const UniStrAbstract& name) const override;
    // The field whose name the given name begins with, tried in index order;
    // -1 when none.
    int getFieldIndex(const UniStrAbstract& name) const override;
    // 0: calendar order; 1 and 3: text order ignoring ASCII case; 2: this
    // direction minus the other's; other indices or records: equal.
    int compareField(int index, const UniRecord* other) const override;
    // Same date, author, direction and body; no key.
    UniRecord* clone() const override;

protected:
    ~ChatMsg() override = default;

private:
    UniDate date_;
    UniStr author_;
    int direction_ = DIRECTION_NONE;
    UniStr body_;
};

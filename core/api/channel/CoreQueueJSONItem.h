#pragma once

#include "base/text/UniStr.h"

// One entry of a channel queue: a command on its way to a worker, or a
// response or event on its way to the listeners. It holds its texts by value;
// queues hold items by pointer and delete them once dealt with.
//
//   text1  command name, or event name
//   text2  a command's printed "params"; a delivery's whole printed text
//   text3  a command's printed "appData" (empty when there was none)
class CoreQueueJSONItem {
public:
    // A command or a response: taken and isEvent false.
    CoreQueueJSONItem(int appID, int seqN, bool broadcast, const UniStrAbstract& text1,
                      const UniStrAbstract& text2, const UniStrAbstract& text3);
    // The same, taking the (large) second text over.
    CoreQueueJSONItem(int appID, int seqN, bool broadcast, const UniStrAbstract& text1,
                      UniStr&& text2);
    // An event: appID -1, seqN the event counter, broadcast true, text3 empty.
    CoreQueueJSONItem(int counter, const UniStrAbstract& eventName, UniStr printedEvent);
    // A blank command item, for a queue's spare items.
    CoreQueueJSONItem() = default;
    virtual ~CoreQueueJSONItem() = default;

    CoreQueueJSONItem(const CoreQueueJSONItem&) = delete;
    CoreQueueJSONItem& operator=(const CoreQueueJSONItem&) = delete;

    int appID() const { return appID_; }
    int seqN() const { return seqN_; }
    bool broadcast() const { return broadcast_; }
    bool taken() const { return taken_; }
    bool isEvent() const { return isEvent_; }
    const UniStr& text1() const { return text1_; }
    const UniStr& text2() const { return text2_; }
    const UniStr& text3() const { return text3_; }

    // Set by the queue's thread when it takes the item.
    void markTaken() { taken_ = true; }

    // A spare item made over as a command (the first constructor's fields).
    void reuseAsCommand(int appID, int seqN, bool broadcast, const UniStrAbstract& text1,
                        const UniStrAbstract& text2, const UniStrAbstract& text3);
    // A spare item made over as a delivery (a response, or an event when
    // isEvent), taking the printed text over; text3 empty, not taken.
    void reuseAsDelivery(bool isEvent, int appID, int seqN, bool broadcast,
                         const UniStrAbstract& text1, UniStr&& text2);
    // True when every text is inline (no heap block): what a queue keeps as
    // a spare item, so that its spares hold no large texts.
    bool isCompact() const { return text1_.isInline() && text2_.isInline() && text3_.isInline(); }

    // "appID=.., seqN=.., broadcast=true|false, str1=<..>, str2=<..>, str3=<..>"
    // with every secret member's value shown as "***".
    UniStr describe() const;

private:
    int appID_ = -1;
    int seqN_ = -1;
    bool broadcast_ = true;
    bool taken_ = false;
    bool isEvent_ = false;
    UniStr text1_;
    UniStr text2_;
    UniStr text3_;
};

/*
 * Fills queue items, makes spare ones over in place and renders them for the log. Both reuse
 * methods assign every field, so nothing of an item's former use survives them; a field added to
 * the class has to be set in both.
 */
#include "api/channel/CoreQueueJSONItem.h"

#include <new>
#include <utility>

#include "api/channel/JsonLogMasking.h"

// taken_ is missing from the list because its initializer in the class already gives false.
CoreQueueJSONItem::CoreQueueJSONItem(int appID, int seqN, bool broadcast,
                                     const UniStrAbstract& text1, const UniStrAbstract& text2,
                                     const UniStrAbstract& text3)
    : appID_(appID),
      seqN_(seqN),
      broadcast_(broadcast),
      isEvent_(false),
      text1_(text1),
      text2_(text2),
      text3_(text3) {}

CoreQueueJSONItem::CoreQueueJSONItem(int appID, int seqN, bool broadcast,
                                     const UniStrAbstract& text1, UniStr&& text2)
    : appID_(appID),
      seqN_(seqN),
      broadcast_(broadcast),
      isEvent_(false),
      text1_(text1),
      text2_(std::move(text2)) {}

CoreQueueJSONItem::CoreQueueJSONItem(int counter, const UniStrAbstract& eventName,
                                     UniStr printedEvent)
    : appID_(-1),
      seqN_(counter),
      broadcast_(true),
      isEvent_(true),
      text1_(eventName),
      text2_(std::move(printedEvent)) {}

void CoreQueueJSONItem::reuseAsCommand(int appID, int seqN, bool broadcast,
                                       const UniStrAbstract& text1, const UniStrAbstract& text2,
                                       const UniStrAbstract& text3) {
    appID_ = appID;
    seqN_ = seqN;
    broadcast_ = broadcast;
    taken_ = false;
    isEvent_ = false;
    text1_ = text1;
    text2_ = text2;
    text3_ = text3;
}

// text2 must not refer to this item's own text2_: that string is destroyed before the new one is
// built from it.
void CoreQueueJSONItem::reuseAsDelivery(bool isEvent, int appID, int seqN, bool broadcast,
                                        const UniStrAbstract& text1, UniStr&& text2) {
    appID_ = appID;
    seqN_ = seqN;
    broadcast_ = broadcast;
    taken_ = false;
    isEvent_ = isEvent;
    text1_ = text1;
    // The value string has no moving assignment: the printed text, often
    // long, is moved in by making the member anew.
    text2_.~UniStr();
    ::new (&text2_) UniStr(std::move(text2));
    // A delivery brings no third text, so one left from a former command has to go, or describe()
    // would print it.
    text3_.clear();
}

// An item made from (7, 3, false, "quit", "{}", "") reads: appID=7, seqN=3, broadcast=false,
// str1=<quit>, str2=<{}>, str3=<>.
UniStr CoreQueueJSONItem::describe() const {
    UniStr out("appID=");
    out += appID_;
    out += ", seqN=";
    out += seqN_;
    out += ", broadcast=";
    out += broadcast_ ? "true" : "false";
    out += ", str1=<";
    out += text1_;
    out += ">, str2=<";
    out += JsonLogMasking::masked(text2_.view());
    out += ">, str3=<";
    out += JsonLogMasking::masked(text3_.view());
    out += ">";
    return out;
}

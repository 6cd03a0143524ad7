#include "api/channel/CoreQueueJSONItem.h"

#include "api/channel/JsonLogMasking.h"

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

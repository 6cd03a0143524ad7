#include "chat/report/XmppReportPayload.h"

XmppReportPayload::~XmppReportPayload() {
    for (int i = 0; i < items_.size(); ++i) delete items_.get(i);
}

bool XmppReportPayload::add(XmppReportItem* item) {
    if (items_.add(item)) return true;
    delete item;
    return false;
}

void XmppReportPayload::addBool(bool value) {
    auto* item = new XmppReportItem;
    item->kind = XmppReportItem::Bool;
    item->flag = value;
    add(item);
}

void XmppReportPayload::addInt(int value) {
    auto* item = new XmppReportItem;
    item->kind = XmppReportItem::Int;
    item->number = value;
    add(item);
}

void XmppReportPayload::addUInt64(uint64_t value) {
    auto* item = new XmppReportItem;
    item->kind = XmppReportItem::UInt64;
    item->wide = value;
    add(item);
}

void XmppReportPayload::addText(const UniStr& value) {
    auto* item = new XmppReportItem;
    item->kind = XmppReportItem::Text;
    item->text = value;
    add(item);
}

const XmppReportItem* XmppReportPayload::at(int index) const {
    return items_.get(index);
}

void XmppReportPayload::takeAll(XmppReportPayload& other) {
    for (int i = 0; i < other.items_.size(); ++i) add(other.items_.get(i));
    other.items_.clear();
}

#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "chat/report/XmppReportPayload.h"
#include "chat/report/XmppReportTarget.h"

// The core's side of the manager's reports for tests: keeps every report it
// takes (kind, payload, arrival in ms of its clock), or refuses them all.
class FakeReportTarget : public XmppReportTarget {
public:
    struct Report {
        int kind;
        std::shared_ptr<XmppReportPayload> payload;
    };

    int postXmppReport(int kind, XmppReportPayload* payload) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (refuse_) return -1;
        reports_.push_back({kind, std::shared_ptr<XmppReportPayload>(payload)});
        return 0;
    }

    void setRefuse(bool refuse) {
        std::lock_guard<std::mutex> guard(lock_);
        refuse_ = refuse;
    }
    std::vector<Report> reports() {
        std::lock_guard<std::mutex> guard(lock_);
        return reports_;
    }
    std::vector<Report> reportsOf(int kind) {
        std::vector<Report> found;
        for (const Report& report : reports()) {
            if (report.kind == kind) found.push_back(report);
        }
        return found;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        reports_.clear();
    }

    // The payload's items as text: "true"/"false", numbers, texts.
    static std::vector<std::string> itemsOf(const XmppReportPayload& payload) {
        std::vector<std::string> items;
        for (int i = 0; i < payload.size(); ++i) {
            const XmppReportItem* item = payload.at(i);
            switch (item->kind) {
                case XmppReportItem::Bool:
                    items.push_back(item->flag ? "true" : "false");
                    break;
                case XmppReportItem::Int:
                    items.push_back(std::to_string(item->number));
                    break;
                case XmppReportItem::UInt64:
                    items.push_back(std::to_string(item->wide));
                    break;
                case XmppReportItem::Text:
                    items.push_back(item->text.c_str());
                    break;
            }
        }
        return items;
    }

private:
    std::mutex lock_;
    bool refuse_ = false;
    std::vector<Report> reports_;
};

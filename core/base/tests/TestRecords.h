#pragma once

#include <cstring>

#include "base/container/UniRecord.h"
#include "base/container/UniTable.h"

// A small record class over any key flavour: two fields, "name" (text,
// writable) and "rank" (an int, sorted numerically, writable), like the
// application's record classes.
template <typename Flavour>
class RankedRecord final : public Flavour {
public:
    explicit RankedRecord(const char* name = "", int rank = 0) : name_(name), rank_(rank) {}

    using UniRecord::getValue;

    int getFieldCount() const override { return 2; }

    UniStr getValue(int index) const override {
        if (index == kName) return name_;
        if (index == kRank) return UniStr() + rank_;
        return UniStr();
    }

    UniStr getFieldName(int index) const override {
        if (index == kName) return "name";
        if (index == kRank) return "rank";
        return UniStr();
    }

    bool setValue(const UniStrAbstract& name, const UniStrAbstract& value) override {
        switch (getFieldIndex(name)) {
            case kName:
                name_ = value;
                return true;
            case kRank:
                rank_ = value.toInt();
                return true;
            default:
                return false;
        }
    }

    bool hasField(const UniStrAbstract& name) const override { return getFieldIndex(name) >= 0; }

    int getFieldIndex(const UniStrAbstract& name) const override {
        if (name.equals("name")) return kName;
        if (name.equals("rank")) return kRank;
        return -1;
    }

    int compareField(int index, const UniRecord* other) const override {
        const auto* that = static_cast<const RankedRecord*>(other);
        if (index == kRank) return rank_ > that->rank_ ? 1 : (rank_ < that->rank_ ? -1 : 0);
        if (index == kName) return std::strcmp(name_.c_str(), that->name_.c_str());
        return 0;
    }

    UniRecord* clone() const override { return new RankedRecord(name_.c_str(), rank_); }

    const UniStr& name() const { return name_; }
    int rank() const { return rank_; }

private:
    enum { kName = 0, kRank = 1 };

    UniStr name_;
    int rank_;
};

using IntRecord = RankedRecord<UniRecordInt>;
using Int64Record = RankedRecord<UniRecordINT64_T>;
using StrRecord = RankedRecord<UniRecordStr>;

// Tables are reference counted: tests hold them through this.
template <typename Table>
struct TableRef {
    Table* table = new Table();
    ~TableRef() { table->release(); }
    Table* operator->() const { return table; }
};

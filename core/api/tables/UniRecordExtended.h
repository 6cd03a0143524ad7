#pragma once

#include "base/container/UniRecord.h"
#include "base/text/UniStr.h"
#include "base/text/UniStrList.h"

// The sortable wrapper of the list query's ordering: a counted reference to
// one store record (the source) and one field "orderBy", the source's values
// of the ordering fields lower-cased (ASCII) and joined by one blank, fields
// the source does not know left out. Two keys compare byte by byte (strcmp
// order), so values differing only in case sort as equal. Its own key is
// left to the temporary table it is sorted in.
class UniRecordExtended : public UniRecordINT64_T {
public:
    static constexpr const char* FIELD_NAME = "orderBy";

    // One reference, the caller's; takes a reference to source.
    UniRecordExtended(UniRecord* source, const UniStrList& fieldNames);
    UniRecordExtended(const UniRecordExtended& other);
    UniRecordExtended& operator=(const UniRecordExtended&) = delete;

    UniRecord* getSource() const { return source_; }
    const UniStr& getOrderKey() const { return key_; }

    int getFieldCount() const override { return 1; }
    using UniRecord::getValue;
    UniStr getValue(int index) const override;
    UniStr getFieldName(int index) const override;
    bool setValue(const UniStrAbstract& name, const UniStrAbstract& value) override;
    bool hasField(const UniStrAbstract& name) const override;
    int getFieldIndex(const UniStrAbstract& name) const override;
    int compareField(int index, const UniRecord* other) const override;
    UniRecord* clone() const override;

protected:
    ~UniRecordExtended() override;

private:
    UniRecord* source_;
    UniStr key_;
};

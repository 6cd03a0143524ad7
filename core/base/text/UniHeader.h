#pragma once

#include "base/container/TUniVector.h"
#include "base/object/ReferencedObject.h"
#include "base/text/UniHeaderField.h"
#include "base/text/UniStr.h"

class UniStrBuf;

// The ordered list of a message's header fields. The header holds one
// reference on every field; getters add a reference for the caller, so a
// field handed out stays alive while its holder keeps it, even when another
// thread removes it from the header. Every operation runs under the field
// vector's mutex (scans included, so a scan sees one consistent list).
//
// Field kinds are the subclasses' numbering; kind 0 selects every field in
// getFieldsByType.
class UniHeader : public ReferencedObject {
public:
    using Fields = TUniVector<void*, false, void*&>;
    static constexpr int kInitialCapacity = 32;

    UniHeader();

    // Appends, taking a reference; false for null (or when the list cannot
    // grow), the field's count then unchanged.
    virtual bool addField(UniHeaderField* field);
    // Appends count fields in order under one lock, taking over the caller's
    // reference on each (a field that cannot be appended is released);
    // returns how many were appended.
    int adoptFields(UniHeaderField* const* fields, int count);
    // Inserts before the field at index (index == count appends), taking a
    // reference; false for null or an index outside 0..count.
    virtual bool insertField(int index, UniHeaderField* field);
    // Removes the first field of the kind at or after from (negative counts
    // as 0), releasing the header's reference.
    virtual bool removeFieldByType(int type, int from);
    // Removes every field of the kind in one pass; how many.
    int removeFieldsOfType(int type);
    // Removes the first entry that is that very object.
    virtual bool removeField(UniHeaderField* field);
    // The first field of the kind at or after from, a reference added; or null.
    virtual UniHeaderField* getFieldByType(int type, int from);
    // A new vector (never null) of the fields of the kind in header order,
    // each with a reference added; the caller owns vector and references.
    virtual Fields* getFieldsByType(int type);
    virtual int getFieldCount();
    // The field at index, a reference added; null outside 0..count-1.
    virtual UniHeaderField* getFieldAt(int index);
    // Index of the first field of the kind at or after from, or -1.
    virtual int indexOfType(int type, int from);
    virtual bool hasFieldType(int type);
    virtual int countFieldsOfType(int type);

    // Every field's getText(compact) followed by "\r\n"; nothing is folded,
    // quoted or escaped. The empty string for an empty header.
    UniStr toString(bool compact);
    // The same appended to out, each field through its appendText.
    void appendText(UniStrBuf& out, bool compact);

protected:
    // Releases every field.
    ~UniHeader() override;

    // For subclasses and tests: the capacity of the field list.
    int getFieldCapacity() const { return fields_->getCapacity(); }

private:
    using SyncFields = TUniVector<void*, true, void*&>;

    UniHeaderField* fieldAt(int index) const {
        return static_cast<UniHeaderField*>(fields_->get(index));
    }
    // Under the mutex: index of the first field of the kind at or after from.
    int findType(int type, int from) const;
    bool removeAtIndex(int index);

    SyncFields* fields_;
};

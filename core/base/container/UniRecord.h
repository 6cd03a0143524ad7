#pragma once

#include <cstdint>

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"

// A reference-counted record of named text fields, identified within its table
// (UniTable) by one key. The key's type is fixed by the flavour the record
// class derives from: UniRecordInt (32-bit), UniRecordINT64_T (64-bit) or
// UniRecordStr (string). Record classes define their fields (numbered 0 to
// count-1, each with a name) and render every field as text.
//
// Untyped key operations take a pointer to a value of the flavour's key type:
// an int32_t, an int64_t or a UniStrAbstract (pass a UniStrAbstract*, not a
// pointer to a derived string, through the void*).
//
// Records carry no lock: the owner's rules decide which thread changes fields.
// A record class that overrides getValue(int) adds `using UniRecord::getValue;`
// so that reading by name stays visible on its own type.
class UniRecord : public ReferencedObject {
public:
    enum KeyType : int {
        KEY_TYPE_INT = 0,
        KEY_TYPE_INT64 = 1,
        KEY_TYPE_STR = 2,
    };

    int getKeyType() const { return keyType_; }

    // Field access. Reading by name goes through getFieldIndex(name).
    virtual int getFieldCount() const = 0;
    // The empty string for a name the record does not know.
    virtual UniStr getValue(const UniStrAbstract& name) const;
    // The empty string for an index outside the fields.
    virtual UniStr getValue(int index) const = 0;
    // The same text as getValue(index).
    virtual UniStr getValueText(int index) const;
    // The base knows no names: the empty string.
    virtual UniStr getFieldName(int index) const;
    // False when the record has no such writable field.
    virtual bool setValue(const UniStrAbstract& name, const UniStrAbstract& value) = 0;
    virtual bool isValid() const;
    virtual bool hasField(const UniStrAbstract& name) const = 0;
    // The field's index, or -1.
    virtual int getFieldIndex(const UniStrAbstract& name) const = 0;
    // Positive when this record's field sorts after the other's, negative when
    // before, 0 when equal.
    virtual int compareField(int index, const UniRecord* other) const = 0;
    // A new record of the same class with a copy of every data field and a
    // reference count of 1; the copy has no key.
    virtual UniRecord* clone() const = 0;

    // Key operations, implemented by the flavours.
    // Gives other this record's key when both have the same key type.
    virtual void copyKeyTo(UniRecord* other) const;
    // The key differs from the flavour's "no key" value (-1, the empty string).
    virtual bool hasKey() const = 0;
    // Stores the key into *out (an int32_t, an int64_t or a UniStrAbstract).
    virtual void getKey(void* out) const = 0;
    // Integers: 1, 0 or -1 as this key is greater, equal or smaller (signed).
    // Strings: 1 for a null key, else the byte-wise strcmp result.
    virtual int compareKey(const void* key) const = 0;
    // compareKey with the other's key when the key types match; else 1.
    virtual int compareKeyWith(const UniRecord* other) const = 0;

    // False for null, else whether the key types are equal.
    bool hasSameKeyType(const UniRecord* other) const {
        return other != nullptr && other->keyType_ == keyType_;
    }
    // clone() bearing this record's key; null when clone() gave none.
    UniRecord* cloneWithKey() const;

protected:
    ~UniRecord() override = default;

private:
    // Only the three flavours exist, so that a record's key type always tells
    // its key's C++ type and the key operations can rely on it.
    friend class UniRecordInt;
    friend class UniRecordINT64_T;
    friend class UniRecordStr;
    explicit UniRecord(int keyType) : keyType_(keyType) {}

    const int keyType_;
};

// Records keyed by a 32-bit signed int; -1 means no key.
class UniRecordInt : public UniRecord {
public:
    static constexpr int32_t NO_KEY = -1;

    int32_t key() const { return key_; }
    void setKey(int32_t key) { key_ = key; }

    void copyKeyTo(UniRecord* other) const override;
    bool hasKey() const override { return key_ != NO_KEY; }
    void getKey(void* out) const override;
    int compareKey(const void* key) const override;
    int compareKeyWith(const UniRecord* other) const override;

protected:
    UniRecordInt() : UniRecord(KEY_TYPE_INT) {}
    ~UniRecordInt() override = default;

private:
    int32_t key_ = NO_KEY;
};

// Records keyed by a 64-bit signed int; -1 means no key.
class UniRecordINT64_T : public UniRecord {
public:
    static constexpr int64_t NO_KEY = -1;

    int64_t key() const { return key_; }
    void setKey(int64_t key) { key_ = key; }

    void copyKeyTo(UniRecord* other) const override;
    bool hasKey() const override { return key_ != NO_KEY; }
    void getKey(void* out) const override;
    int compareKey(const void* key) const override;
    int compareKeyWith(const UniRecord* other) const override;

protected:
    UniRecordINT64_T() : UniRecord(KEY_TYPE_INT64) {}
    ~UniRecordINT64_T() override = default;

private:
    int64_t key_ = NO_KEY;
};

// Records keyed by a string; the empty string means no key.
class UniRecordStr : public UniRecord {
public:
    const UniStr& key() const { return key_; }
    void setKey(const UniStrAbstract& key) { key_ = key; }

    void copyKeyTo(UniRecord* other) const override;
    bool hasKey() const override { return !key_.isEmpty(); }
    void getKey(void* out) const override;
    int compareKey(const void* key) const override;
    int compareKeyWith(const UniRecord* other) const override;

protected:
    UniRecordStr() : UniRecord(KEY_TYPE_STR) {}
    ~UniRecordStr() override = default;

private:
    UniStr key_;
};

#pragma once

#include <cstdint>

// The kind of an event: a fixed numeric id, a name and a list of typed
// parameters. Descriptors are members of the producers that raise their kind;
// events point to them and never own them.
class EvEventDescriptor {
public:
    // How a parameter is stored in an event (getParamType).
    enum ParamType : int {
        PARAM_NONE = 0,      // no such parameter (also any unlisted code)
        PARAM_INT32 = 1,     // int32_t
        PARAM_UINT64 = 2,    // uint64_t
        PARAM_BOOL = 4,      // bool, one byte
        PARAM_DOUBLE = 8,    // double
        PARAM_POINTER = 16,  // void*
        PARAM_TEXT = 32,     // NUL-terminated characters
    };

    virtual uint32_t getId() const = 0;
    virtual const char* getName() const = 0;
    virtual int getParamCount() const = 0;
    // Null for an index out of range.
    virtual const char* getParamName(int index) const = 0;
    // Null for an index out of range.
    virtual const char* getParamUnit(int index) const = 0;
    // PARAM_NONE for an index out of range.
    virtual int getParamType(int index) const = 0;

    virtual ~EvEventDescriptor() = default;

    // The index of the parameter named exactly name (case-sensitive), or -1.
    int getParamIndex(const char* name) const;
};

// The descriptor of kinds that carry no parameters; subclasses give id and name.
class EvNullEventDescriptor : public EvEventDescriptor {
public:
    int getParamCount() const override { return 0; }
    const char* getParamName(int) const override { return nullptr; }
    const char* getParamUnit(int) const override { return nullptr; }
    int getParamType(int) const override { return PARAM_NONE; }
};

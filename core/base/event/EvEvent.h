#pragma once

#include <cstdint>

#include "base/event/EvEventDescriptor.h"
#include "base/object/ReferencedObject.h"

// Something that happened, raised by a producer to its listeners: the source
// that raised it, its kind (descriptor), one int value and the parameters a
// subclass stores. Reference counted; the count starts at 1 with the creator.
//
// The typed accessors convert any stored parameter to the asked type; a
// parameter the event does not carry, or a type the descriptor does not list,
// gives 0, false, null or the empty text.
class EvEvent : public ReferencedObject {
public:
    EvEvent(void* source, EvEventDescriptor* descriptor, int value)
        : source_(source), descriptor_(descriptor), value_(value) {}

    void* getSource() const { return source_; }
    EvEventDescriptor* getDescriptor() const { return descriptor_; }
    int getValue() const { return value_; }
    void setValue(int value) { value_ = value; }

    // int32 as is; uint64 its low 32 bits; bool 0/1; double truncated toward
    // zero (held to the int range); text parsed as a decimal integer ("12abc"
    // gives 12); a pointer gives 0.
    virtual int getInt(int index) const;
    // int32 zero-extended from its 32 bits; uint64 as is; bool 0/1; double as
    // an unsigned 32-bit integer (held to that range); text parsed as a
    // decimal long and cut to its low 32 bits; a pointer gives 0.
    virtual uint64_t getULong(int index) const;
    // Not zero; for text, the parsed decimal integer is not zero; a pointer
    // gives false.
    virtual bool getBool(int index) const;
    // Numbers converted (uint64 as unsigned); bool 1.0/0.0; text parsed as a
    // floating-point number; a pointer gives 0.0.
    virtual double getDouble(int index) const;
    // The pointer of a pointer parameter; null for every other type.
    virtual void* getPointer(int index) const;
    // The parameter as text in buffer, at most length bytes with the NUL:
    // int32 "%d", uint64 "%lu", double "%f", bool "1"/"0", text unchanged; a
    // longer result is cut to length - 1 characters. length < 1 (or no
    // buffer) writes nothing; length 1, a missing parameter or a pointer give
    // the empty text. Returns buffer.
    virtual char* getText(int index, char* buffer, int length) const;

    // The address of the stored parameter, or null for an index the event
    // does not carry. For a text parameter, the address of its first character.
    virtual const void* getParamData(int index) const = 0;

protected:
    // The stored parameter and its type, or null when either is missing.
    const void* typedParam(int index, int& type) const;

private:
    void* source_;                   // the producer; not owned
    EvEventDescriptor* descriptor_;  // the kind; not owned
    int value_;
};

#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"

class UniStrBuf;

// One field of a line-oriented protocol header: an int kind (numbered by the
// protocol's subclasses), a value text and an ordered list of name=value
// parameters, printed as 'Name: value;param=value;flag'.
//
// Parameter names are unique (compared byte for byte); a parameter without a
// value holds the empty string. Values are stored as written: quotes that were
// part of the text stay part of the value.
//
// Subclasses name the kind (getName), parse structured values (parseValue)
// and mirror parameters into members of their own (onParamChanged).
// No locking: one thread at a time changes a field.
//
// A subclass may keep a received field's text and read it on first use: it
// marks the field pending, and every reader and writer calls resolve() first,
// which reads the text once (threads that read a shared field at the same
// time wait for the one that reads it). isChanged() tells whether the value
// or parameters changed after that reading.
class UniHeaderField : public ReferencedObject {
public:
    // Field text longer than this is refused by parseText.
    static constexpr int kMaxFieldTextLength = 64 * 1024;
    // parseText stores at most this many distinct parameters.
    static constexpr int kMaxParsedParams = 64;

    explicit UniHeaderField(int type);

    // getName(compact) + ": " + getValue() + getParamsText().
    virtual UniStr getText(bool compact) const;
    // Appends getText(compact) to out.
    virtual void appendText(UniStrBuf& out, bool compact) const;
    virtual int getType() const { return type_; }
    // The base knows no names: "?".
    virtual UniStr getName(bool compact) const;
    // ";" + name, then "=" + value when the value is not empty, for every
    // parameter with a name; empty without parameters.
    virtual UniStr getParamsText() const;
    virtual UniStr getValue() const {
        resolve();
        return value_;
    }
    // A new field of the same kind and class, filled by copyTo.
    virtual UniHeaderField* clone() const;
    // Called after the value text changed; the base accepts any value.
    virtual bool parseValue(const UniStrAbstract& valueText);
    // Called after a parameter was set, or removed (value empty).
    virtual bool onParamChanged(const UniStrAbstract& name, const UniStrAbstract& value);
    // Copies kind, value and parameters into target, whose own parameters are
    // dropped first; no hook is called.
    virtual void copyTo(UniHeaderField* target) const;

    // Splits the text after a field's colon into value and parameters and
    // stores both; parameters already present are kept and updated. Returns
    // what parseValue answered; false, with a log line, for text longer than
    // kMaxFieldTextLength (nothing stored) or with more than kMaxParsedParams
    // parameters (the value and the first parameters stored).
    bool parseText(const UniStrAbstract& text);
    // Stores the text as the value unchanged, then returns parseValue(text).
    bool setValueText(const UniStrAbstract& valueText);

    // Replaces an existing parameter's value (keeping its place) or appends
    // one; returns onParamChanged(name, value). A null name is refused.
    bool setParam(const char* name, const UniStrAbstract& value);
    // The parameter's index, or -1.
    int findParam(const char* name) const;
    // The stored value, or the shared empty string.
    const UniStr& getParam(const char* name) const;
    // False when absent; else removes it, calls onParamChanged(name, "") and
    // returns true whatever the hook answers.
    bool removeParam(const char* name);
    void clearParams();
    int getParamCount() const {
        resolve();
        return static_cast<int>(params_.size());
    }
    // The name and value at index; the empty string outside the list.
    const UniStr& getParamNameAt(int index) const;
    const UniStr& getParamValueAt(int index) const;

    // getValue() + getParamsText(): the field's text without its name.
    UniStr getValueWithParams() const;

    // The value part (valuePart true) or the parameter part of a field text.
    // The text is cut at ';' (empty pieces dropped); the first piece begins
    // the value, and later pieces stay with it while an angle-bracketed
    // address is open, so '<sip:h;lr>;tag=1' has the value '<sip:h;lr>'. A ';'
    // inside a double-quoted string does not cut. Pieces of a part are joined
    // with ';'.
    static UniStr splitFieldText(const UniStrAbstract& text, bool valuePart);
    static UniStr extractValue(const UniStrAbstract& text) { return splitFieldText(text, true); }
    static UniStr extractParams(const UniStrAbstract& text) { return splitFieldText(text, false); }

    // Reads a pending field's text now (nothing for any other field).
    void resolve() const {
        if (lazyState_.load(std::memory_order_acquire) != kReady) resolveSlow();
    }
    // Whether value or parameters changed since the field was read from its
    // received text (a field built in code counts as changed once set).
    bool isChanged() const { return changed_; }

protected:
    ~UniHeaderField() override;

    // Defers reading: resolvePending() runs on first use.
    void markPending() { lazyState_.store(kPending, std::memory_order_release); }
    // Whether the deferred reading has not begun.
    bool isPending() const { return lazyState_.load(std::memory_order_acquire) == kPending; }
    // Reads the kept text into value, parameters and members.
    virtual void resolvePending() {}
    // Notes a change, except one made while the field reads its own text.
    void markChanged();

    int type_;
    UniStr value_;
    bool changed_ = false;

private:
    struct Param {
        UniStr name;
        UniStr value;
    };

    // Appends the value pieces of text to value; returns where the first
    // parameter piece begins (text.size() when there is none).
    static size_t readValuePart(std::string_view text, UniStr& value);
    int findParam(std::string_view name) const;
    void resolveSlow() const;

    static constexpr uint8_t kReady = 0;
    static constexpr uint8_t kPending = 1;
    static constexpr uint8_t kResolving = 2;
    mutable std::atomic<uint8_t> lazyState_{kReady};

    // In order of first insertion. Most fields carry a few parameters or none,
    // so nothing is reserved until the first one.
    std::vector<Param> params_;
};

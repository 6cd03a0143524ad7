#pragma once

#include "base/container/TUniMap.h"
#include "base/text/UniStr.h"

class UniLogger;

// The core's key=value configuration: an ordered list of text keys with text
// values, read from and written to a plain text file, with typed getters and
// setters. The logger's "unilog.cfg", every appender's settings, each section
// of an INI file and the application's small settings files are UniConfigs.
//
// File grammar (one pair per line; CR LF, LF and CR all end lines):
//   - blank lines vanish; lines are trimmed of spaces;
//   - a line starting with '!', '#' or ';' is a comment;
//   - 'key = value': the key is the text before the first '=', the value the
//     text up to the next '=' (a value cannot hold '='), both trimmed of
//     spaces and tabs; 'k=' has the empty value;
//   - lines without '=' and lines with an empty key are skipped, a repeated
//     key is skipped (the first value wins).
// save() writes 'key = value' CR LF per pair, in order.
//
// Not reference counted and not locked: the owner serialises access.
class UniConfig {
public:
    // Keys and values are owned copies; pairs keep insertion order.
    using Entries =
        TUniMap<UniStr const*, UniStr const*, false, UniMapFunctor::CompareString,
                UniMapFunctor::Delete, UniMapFunctor::CompareString, UniMapFunctor::Delete>;

    // Values of getLastError(): 0 until a file operation fails; success never
    // resets it.
    static constexpr int ERROR_UNSUPPORTED = -1;    // no file name
    static constexpr int ERROR_OUT_OF_MEMORY = -2;  // no read buffer (or a file too large)
    static constexpr int ERROR_READ = -3;           // open, size or read failed
    static constexpr int ERROR_WRITE = -5;          // the file could not be written

    // boolStyle 1 writes booleans "1"/"0", any other value "true"/"false".
    // caseSensitive governs key lookups and hasValue().
    UniConfig(UniLogger* logger, bool caseSensitive, int boolStyle);
    // As above with a file name, which is loaded at once; the outcome shows
    // only in getLastError() and the entries.
    UniConfig(const UniStr& fileName, UniLogger* logger, bool caseSensitive, int boolStyle);
    // The copy starts with last error 0.
    UniConfig(const UniConfig& other);
    UniConfig& operator=(const UniConfig& other);
    virtual ~UniConfig();

    virtual int getLastError() const;
    // Every pair as key " = " value CR LF; the empty text when there is none.
    virtual UniStr toString() const;

    // Replaces the entries by those of the file. False, with the entries kept,
    // when the file could not be read whole; a missing or empty file gives
    // false and the empty configuration.
    virtual bool reload();
    // reload() from fileName, after which the file name is the empty text.
    virtual bool reloadFrom(const char* fileName);
    virtual void setFileName(const char* fileName);
    virtual const char* getFileName() const;
    // Writes toString() to a temporary file in the same folder and renames it
    // over the file, so a failed save leaves the old file whole.
    virtual bool save();

    virtual bool isEmpty() const;
    virtual void clear();
    virtual bool hasKey(const char* key) const;
    virtual bool findKey(const UniStrAbstract& key) const;
    virtual bool hasValueText(const char* value) const;
    virtual bool hasValue(const UniStrAbstract& value) const;
    // The key at index, or the empty text out of range.
    virtual UniStr getKeyAt(int index) const;
    // Both outputs become the empty text out of range.
    virtual void getEntryAt(int index, UniStr& key, UniStr& value) const;

    // The stored value (also when empty), else a copy of def.
    virtual UniStr getStringC(const char* key, const char* def) const;
    virtual UniStr getString(const UniStrAbstract& key, const UniStrAbstract& def) const;
    // atoi of the value ('12abc' gives 12, 'abc' 0); a missing key gives def.
    virtual int getIntC(const char* key, int def) const;
    virtual int getInt(const UniStrAbstract& key, int def) const;
    // atof of the value; a missing key gives def as printed with "%f".
    virtual double getDoubleC(const char* key, double def) const;
    virtual double getDouble(const UniStrAbstract& key, double def) const;
    // Style 1: "1"/"0"; otherwise "true"/"false", ASCII case ignored; any
    // other text gives def.
    virtual bool getBoolC(const char* key, bool def) const;
    virtual bool getBool(const UniStrAbstract& key, bool def) const;

    // An existing key is removed first, so a changed pair moves to the end;
    // an empty key is ignored.
    virtual void setStringC(const char* key, const char* value);
    virtual void setString(const UniStrAbstract& key, const UniStrAbstract& value);
    virtual void setIntC(const char* key, int value);
    virtual void setInt(const UniStrAbstract& key, int value);
    virtual void setBoolC(const char* key, bool value);
    virtual void setBool(const UniStrAbstract& key, bool value);
    virtual void removeC(const char* key);
    virtual void remove(const UniStrAbstract& key);
    virtual int getCount() const;

    // Adds the pairs of a text to the current entries (grammar above).
    // Always true.
    virtual bool parse(const UniStrAbstract& text);
    // Last error 0, logger and bool style stored; the case flags are set by
    // the constructors only.
    virtual void setup(UniLogger* logger, bool caseSensitive, int boolStyle);

private:
    // Adds the pairs of length bytes of text to the entries.
    void parseInto(const char* text, int length);
    bool failWith(int code);
    UniStr boolText(bool value) const;

    int lastError_ = 0;
    UniLogger* logger_ = nullptr;
    UniStr fileName_;
    int boolStyle_ = 0;
    Entries entries_;
};

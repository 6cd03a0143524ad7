#pragma once

#include "base/container/TUniMap.h"
#include "base/text/UniStr.h"
#include "log/config/UniConfig.h"

class Reader;
class UniLogger;
class UniMutex;
class Writer;

// An INI file: named sections in order of creation, each holding a UniConfig
// of 'key = value' pairs.
//
//   [section]
//   key = value
//   <empty line>
//
// In an INI file the key is the text before the first '=' and the value all
// text after it (so a value may hold '='); both are trimmed of spaces only.
// Lines before the first valid header, comments ('!', '#', ';'), lines
// without '=', empty keys and repeated keys are skipped; a repeated header
// continues the existing section.
//
// Made thread-safe, every operation holds one recursive mutex for its whole
// duration. The object owns its sections' UniConfigs.
//
// The variants whose names end in C take const char* texts where the plain
// operation takes string objects: one C the key (or value), two Cs also the
// default or the section as listed, three Cs every text; operations whose only
// text is the section take it as const char*.
class UniConfigSections {
public:
    using Sections =
        TUniMap<UniStr const*, void*, false, UniMapFunctor::CompareString, UniMapFunctor::Delete,
                UniMapFunctor::ComparePtr, UniMapFunctor::Functor_NULL>;

    // boolStyle 1 writes booleans "1"/"0", any other value "true"/"false";
    // caseSensitive governs section names and each section's keys and values.
    UniConfigSections(bool threadSafe, UniLogger* logger, bool caseSensitive, int boolStyle);
    // As above with a file name, which is loaded at once.
    UniConfigSections(bool threadSafe, const UniStr& fileName, UniLogger* logger,
                      bool caseSensitive, int boolStyle);
    virtual ~UniConfigSections();

    UniConfigSections(const UniConfigSections&) = delete;
    UniConfigSections& operator=(const UniConfigSections&) = delete;

    virtual int getLastError();
    // Each section as its header line, its pairs and an empty line.
    virtual UniStr toString();
    // Replaces the sections by those of the file; on a failed read the old
    // sections stay. A missing or empty file gives false and no sections.
    virtual bool reload();
    // Writes to a temporary file in the same folder and renames it over the
    // file, so a failed save leaves the old file whole.
    virtual bool save();
    // Replaces the sections by those of the reader's content; the old sections
    // stay when it cannot be read whole.
    virtual bool readFrom(Reader* reader);
    virtual bool writeTo(Writer* writer);

    // A new map (the caller deletes it) with copies of the section's pairs, or
    // null when there is no such section.
    virtual UniConfig::Entries* getSectionC(const char* section);
    virtual UniConfig::Entries* getSection(const UniStrAbstract& section);
    virtual UniStr getSectionTextC(const char* section, bool withHeader);
    virtual UniStr getSectionText(const UniStrAbstract& section, bool withHeader);
    virtual void clear();

    virtual bool hasKeyC(const UniStrAbstract& section, const char* key);
    virtual bool hasKey(const UniStrAbstract& section, const UniStrAbstract& key);
    virtual bool hasValueC(const UniStrAbstract& section, const char* value);
    virtual bool hasValue(const UniStrAbstract& section, const UniStrAbstract& value);
    virtual UniStr getKeyAtC(const char* section, int index);
    virtual UniStr getKeyAt(const UniStrAbstract& section, int index);
    virtual void getEntryAtC(const char* section, int index, UniStr& key, UniStr& value);
    virtual void getEntryAt(const UniStrAbstract& section, int index, UniStr& key, UniStr& value);

    virtual UniStr getStringCCC(const char* section, const char* key, const char* def);
    virtual UniStr getStringCC(const UniStrAbstract& section, const char* key, const char* def);
    virtual UniStr getStringC(const UniStrAbstract& section, const char* key,
                              const UniStrAbstract& def);
    virtual UniStr getString(const UniStrAbstract& section, const UniStrAbstract& key,
                             const UniStrAbstract& def);
    virtual int getIntCC(const char* section, const char* key, int def);
    virtual int getIntC(const UniStrAbstract& section, const char* key, int def);
    virtual int getInt(const UniStrAbstract& section, const UniStrAbstract& key, int def);
    virtual bool getBoolCC(const char* section, const char* key, bool def);
    virtual bool getBoolC(const UniStrAbstract& section, const char* key, bool def);
    virtual bool getBool(const UniStrAbstract& section, const UniStrAbstract& key, bool def);
    virtual double getDoubleCC(const char* section, const char* key, double def);
    virtual double getDoubleC(const UniStrAbstract& section, const char* key, double def);
    virtual double getDouble(const UniStrAbstract& section, const UniStrAbstract& key, double def);

    // A missing section is created (appended) first; an existing key moves to
    // the end of its section.
    virtual void setStringCCC(const char* section, const char* key, const char* value);
    virtual void setStringCC(const UniStrAbstract& section, const char* key, const char* value);
    virtual void setStringC(const UniStrAbstract& section, const char* key,
                            const UniStrAbstract& value);
    virtual void setString(const UniStrAbstract& section, const UniStrAbstract& key,
                           const UniStrAbstract& value);
    virtual void setIntCC(const char* section, const char* key, int value);
    virtual void setIntC(const UniStrAbstract& section, const char* key, int value);
    virtual void setInt(const UniStrAbstract& section, const UniStrAbstract& key, int value);
    virtual void setBoolCC(const char* section, const char* key, bool value);
    virtual void setBoolC(const UniStrAbstract& section, const char* key, bool value);
    virtual void setBool(const UniStrAbstract& section, const UniStrAbstract& key, bool value);
    virtual void removeKeyC(const UniStrAbstract& section, const char* key);
    virtual void removeKey(const UniStrAbstract& section, const UniStrAbstract& key);
    virtual void removeSectionC(const char* section);
    virtual void removeSection(const UniStrAbstract& section);
    // The section's number of keys, -1 when there is no such section.
    virtual int getSectionKeyCountC(const char* section);
    virtual int getSectionKeyCount(const UniStrAbstract& section);
    virtual int getSectionCount();
    // The name at index, or the empty text out of range.
    virtual UniStr getSectionName(int index);

    // Adds the sections and pairs of a text (grammar above). Always true.
    virtual bool parse(const UniStrAbstract& text);
    // Last error 0; stores the case flag, bool style and logger; creates the
    // mutex when threadSafe.
    virtual void setup(bool threadSafe, UniLogger* logger, bool caseSensitive, int boolStyle);

private:
    class Guard;

    UniConfig* findSection(const UniStrAbstract& name) const;
    // Appends a new empty section; null when it cannot be stored.
    UniConfig* addSection(const UniStrAbstract& name);
    UniConfig* findOrAddSection(const UniStrAbstract& name);
    // Adds the sections and pairs of length bytes of text.
    void parseInto(const char* text, int length);
    bool failWith(int code);

    int lastError_ = 0;
    UniLogger* logger_ = nullptr;
    UniStr fileName_;
    int boolStyle_ = 0;
    UniMutex* mutex_ = nullptr;
    Sections sections_;
    bool caseSensitive_ = false;
};

#include "log/config/UniConfigSections.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/file/ReaderFile.h"
#include "base/logging/UniLogger.h"
#include "base/stream/Reader.h"
#include "base/stream/Writer.h"
#include "base/thread/UniMutex.h"
#include "log/config/ConfigFileIO.h"

namespace {

// [begin, end) without leading and trailing spaces.
void trimSpaces(const char*& begin, const char*& end) {
    while (begin < end && *begin == ' ') ++begin;
    while (end > begin && end[-1] == ' ') --end;
}

}  // namespace

// Holds the object's mutex, when it has one, for one operation.
class UniConfigSections::Guard {
public:
    explicit Guard(UniMutex* mutex) : mutex_(mutex) {
        if (mutex_) mutex_->lock();
    }
    ~Guard() {
        if (mutex_) mutex_->unlock();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

private:
    UniMutex* mutex_;
};

UniConfigSections::UniConfigSections(bool threadSafe, UniLogger* logger, bool caseSensitive,
                                     int boolStyle) {
    setup(threadSafe, logger, caseSensitive, boolStyle);
}

UniConfigSections::UniConfigSections(bool threadSafe, const UniStr& fileName, UniLogger* logger,
                                     bool caseSensitive, int boolStyle)
    : fileName_(fileName) {
    setup(threadSafe, logger, caseSensitive, boolStyle);
    reload();
}

UniConfigSections::~UniConfigSections() {
    {
        Guard guard(mutex_);
        clear();
    }
    delete mutex_;
}

void UniConfigSections::setup(bool threadSafe, UniLogger* logger, bool caseSensitive,
                              int boolStyle) {
    lastError_ = 0;
    caseSensitive_ = caseSensitive;
    sections_.setKeysCaseSensitive(caseSensitive);
    boolStyle_ = boolStyle;
    logger_ = logger;
    if (threadSafe && !mutex_) mutex_ = new UniMutex();
}

int UniConfigSections::getLastError() {
    Guard guard(mutex_);
    return lastError_;
}

bool UniConfigSections::failWith(int code) {
    lastError_ = code;
    return false;
}

// ---- sections ------------------------------------------------------------

UniConfig* UniConfigSections::findSection(const UniStrAbstract& name) const {
    const UniStr key(name);
    return static_cast<UniConfig*>(sections_.get(&key));
}

UniConfig* UniConfigSections::addSection(const UniStrAbstract& name) {
    const UniStr* key = new UniStr(name);
    UniConfig* section = new UniConfig(logger_, caseSensitive_, boolStyle_);
    if (!sections_.put(key, section)) {
        delete key;
        delete section;
        return nullptr;
    }
    return section;
}

UniConfig* UniConfigSections::findOrAddSection(const UniStrAbstract& name) {
    UniConfig* section = findSection(name);
    return section ? section : addSection(name);
}

void UniConfigSections::clear() {
    Guard guard(mutex_);
    // The map borrows the configurations: delete them before it forgets them.
    for (int i = 0; i < sections_.size(); ++i)
        delete static_cast<UniConfig*>(sections_.getValueAt(i));
    sections_.clear();
}

void UniConfigSections::removeSectionC(const char* section) {
    removeSection(UniStr(section));
}

void UniConfigSections::removeSection(const UniStrAbstract& section) {
    Guard guard(mutex_);
    UniConfig* config = findSection(section);
    if (!config) return;
    const UniStr key(section);
    sections_.remove(&key);
    delete config;
}

int UniConfigSections::getSectionKeyCountC(const char* section) {
    return getSectionKeyCount(UniStr(section));
}

int UniConfigSections::getSectionKeyCount(const UniStrAbstract& section) {
    Guard guard(mutex_);
    const UniConfig* config = findSection(section);
    return config ? config->getCount() : -1;
}

int UniConfigSections::getSectionCount() {
    Guard guard(mutex_);
    return sections_.size();
}

UniStr UniConfigSections::getSectionName(int index) {
    Guard guard(mutex_);
    const UniStr* name = sections_.getKeyAt(index);
    return name ? *name : UniStr();
}

UniConfig::Entries* UniConfigSections::getSectionC(const char* section) {
    return getSection(UniStr(section));
}

UniConfig::Entries* UniConfigSections::getSection(const UniStrAbstract& section) {
    Guard guard(mutex_);
    const UniConfig* config = findSection(section);
    if (!config) return nullptr;
    auto* entries = new UniConfig::Entries(caseSensitive_, caseSensitive_);
    UniStr key;
    UniStr value;
    for (int i = 0; i < config->getCount(); ++i) {
        config->getEntryAt(i, key, value);
        const UniStr* storedKey = new UniStr(key);
        const UniStr* storedValue = new UniStr(value);
        if (!entries->put(storedKey, storedValue)) {
            delete storedKey;
            delete storedValue;
        }
    }
    return entries;
}

UniStr UniConfigSections::getSectionTextC(const char* section, bool withHeader) {
    return getSectionText(UniStr(section), withHeader);
}

UniStr UniConfigSections::getSectionText(const UniStrAbstract& section, bool withHeader) {
    Guard guard(mutex_);
    const UniConfig* config = findSection(section);
    if (!config) return UniStr();
    UniStr text;
    if (withHeader) {
        text += '[';
        text += section;
        text += ']';
        text += uni_detail::kLineEnd;
    }
    text += config->toString();
    return text;
}

UniStr UniConfigSections::toString() {
    Guard guard(mutex_);
    std::string text;
    for (int i = 0; i < sections_.size(); ++i) {
        const UniStr* name = sections_.getKeyAt(i);
        const UniStr sectionText = getSectionText(*name, true);
        text.append(sectionText.c_str(), static_cast<size_t>(sectionText.length()));
        text += uni_detail::kLineEnd;
    }
    UniStr result;
    result.assign(text.data(), static_cast<int>(text.size()));
    return result;
}

// ---- per-section operations ----------------------------------------------

bool UniConfigSections::hasKeyC(const UniStrAbstract& section, const char* key) {
    return hasKey(section, UniStr(key));
}

bool UniConfigSections::hasKey(const UniStrAbstract& section, const UniStrAbstract& key) {
    Guard guard(mutex_);
    const UniConfig* config = findSection(section);
    return config && config->findKey(key);
}

bool UniConfigSections::hasValueC(const UniStrAbstract& section, const char* value) {
    return hasValue(section, UniStr(value));
}

bool UniConfigSections::hasValue(const UniStrAbstract& section, const UniStrAbstract& value) {
    Guard guard(mutex_);
    const UniConfig* config = findSection(section);
    return config && config->hasValue(value);
}

UniStr UniConfigSections::getKeyAtC(const char* section, int index) {
    return getKeyAt(UniStr(section), index);
}

UniStr UniConfigSections::getKeyAt(const UniStrAbstract& section, int index) {
    Guard guard(mutex_);
    const UniConfig* config = findSection(section);
    return config ? config->getKeyAt(index) : UniStr();
}

void UniConfigSections::getEntryAtC(const char* section, int index, UniStr& key, UniStr& value) {
    getEntryAt(UniStr(section), index, key, value);
}

void UniConfigSections::getEntryAt(const UniStrAbstract& section, int index, UniStr& key,
                                   UniStr& value) {
    Guard guard(mutex_);
    key.clear();
    value.clear();
    const UniConfig* config = findSection(section);
    if (config) config->getEntryAt(index, key, value);
}

UniStr UniConfigSections::getStringCCC(const char* section, const char* key, const char* def) {
    return getString(UniStr(section), UniStr(key), UniStr(def));
}

UniStr UniConfigSections::getStringCC(const UniStrAbstract& section, const char* key,
                                      const char* def) {
    return getString(section, UniStr(key), UniStr(def));
}

UniStr UniConfigSections::getStringC(const UniStrAbstract& section, const char* key,
                                     const UniStrAbstract& def) {
    return getString(section, UniStr(key), def);
}

UniStr UniConfigSections::getString(const UniStrAbstract& section, const UniStrAbstract& key,
                                    const UniStrAbstract& def) {
    Guard guard(mutex_);
    const UniConfig* config = findSection(section);
    return config ? config->getString(key, def) : UniStr(def);
}

int UniConfigSections::getIntCC(const char* section, const char* key, int def) {
    return getInt(UniStr(section), UniStr(key), def);
}

int UniConfigSections::getIntC(const UniStrAbstract& section, const char* key, int def) {
    return getInt(section, UniStr(key), def);
}

int UniConfigSections::getInt(const UniStrAbstract& section, const UniStrAbstract& key, int def) {
    Guard guard(mutex_);
    const UniConfig* config = findSection(section);
    return config ? config->getInt(key, def) : def;
}

bool UniConfigSections::getBoolCC(const char* section, const char* key, bool def) {
    return getBool(UniStr(section), UniStr(key), def);
}

bool UniConfigSections::getBoolC(const UniStrAbstract& section, const char* key, bool def) {
    return getBool(section, UniStr(key), def);
}

bool UniConfigSections::getBool(const UniStrAbstract& section, const UniStrAbstract& key,
                                bool def) {
    Guard guard(mutex_);
    const UniConfig* config = findSection(section);
    return config ? config->getBool(key, def) : def;
}

double UniConfigSections::getDoubleCC(const char* section, const char* key, double def) {
    return getDouble(UniStr(section), UniStr(key), def);
}

double UniConfigSections::getDoubleC(const UniStrAbstract& section, const char* key, double def) {
    return getDouble(section, UniStr(key), def);
}

double UniConfigSections::getDouble(const UniStrAbstract& section, const UniStrAbstract& key,
                                    double def) {
    Guard guard(mutex_);
    const UniConfig* config = findSection(section);
    return config ? config->getDouble(key, def) : def;
}

void UniConfigSections::setStringCCC(const char* section, const char* key, const char* value) {
    setString(UniStr(section), UniStr(key), UniStr(value));
}

void UniConfigSections::setStringCC(const UniStrAbstract& section, const char* key,
                                    const char* value) {
    setString(section, UniStr(key), UniStr(value));
}

void UniConfigSections::setStringC(const UniStrAbstract& section, const char* key,
                                   const UniStrAbstract& value) {
    setString(section, UniStr(key), value);
}

void UniConfigSections::setString(const UniStrAbstract& section, const UniStrAbstract& key,
                                  const UniStrAbstract& value) {
    Guard guard(mutex_);
    UniConfig* config = findOrAddSection(section);
    if (config) config->setString(key, value);
}

void UniConfigSections::setIntCC(const char* section, const char* key, int value) {
    setInt(UniStr(section), UniStr(key), value);
}

void UniConfigSections::setIntC(const UniStrAbstract& section, const char* key, int value) {
    setInt(section, UniStr(key), value);
}

void UniConfigSections::setInt(const UniStrAbstract& section, const UniStrAbstract& key,
                               int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    setString(section, key, UniStr(text));
}

void UniConfigSections::setBoolCC(const char* section, const char* key, bool value) {
    setBool(UniStr(section), UniStr(key), value);
}

void UniConfigSections::setBoolC(const UniStrAbstract& section, const char* key, bool value) {
    setBool(section, UniStr(key), value);
}

void UniConfigSections::setBool(const UniStrAbstract& section, const UniStrAbstract& key,
                                bool value) {
    const char* text = boolStyle_ == 1 ? (value ? "1" : "0") : (value ? "true" : "false");
    setString(section, key, UniStr(text));
}

void UniConfigSections::removeKeyC(const UniStrAbstract& section, const char* key) {
    removeKey(section, UniStr(key));
}

void UniConfigSections::removeKey(const UniStrAbstract& section, const UniStrAbstract& key) {
    Guard guard(mutex_);
    UniConfig* config = findSection(section);
    if (config) config->remove(key);
}

// ---- parsing -------------------------------------------------------------

bool UniConfigSections::parse(const UniStrAbstract& text) {
    Guard guard(mutex_);
    parseInto(text.c_str(), text.length());
    return true;
}

void UniConfigSections::parseInto(const char* text, int length) {
    const char* fileName = fileName_.c_str();
    const bool warn = logger_ && logger_->isEnabledFor(UniLogger::LEVEL_WARN);
    UniConfig* current = nullptr;
    UniStr currentName;
    const char* const textEnd = text + length;
    const char* lineStart = text;
    while (lineStart < textEnd) {
        const char* lineEnd = lineStart;
        while (lineEnd < textEnd && *lineEnd != '\r' && *lineEnd != '\n') ++lineEnd;
        const char* begin = lineStart;
        const char* end = lineEnd;
        lineStart = lineEnd + 1;
        if (begin == end) continue;  // empty piece between line ends

        if (std::memchr(begin, '\0', static_cast<size_t>(end - begin))) {
            if (warn) {
                logger_->warn(
                    "UniConfigSections::parse() skipping a malformed line (NUL byte) "
                    "[filename = \"%s\"; sectionName = \"%s\"]",
                    fileName, currentName.c_str());
            }
            continue;
        }
        trimSpaces(begin, end);
        if (begin == end) continue;

        if (*begin == '[' && end[-1] == ']' && end - begin >= 2) {
            const char* nameBegin = begin + 1;
            const char* nameEnd = end - 1;
            trimSpaces(nameBegin, nameEnd);
            if (nameBegin == nameEnd) {
                if (warn) {
                    logger_->warn(
                        "UniConfigSections::parse() found an empty sectionName; values will be "
                        "skipped [filename = \"%s\"]",
                        fileName);
                }
                current = nullptr;
                currentName.clear();
                continue;
            }
            currentName = uni_detail::textOf(nameBegin, nameEnd);
            current = findSection(currentName);
            if (current) {
                if (warn) {
                    logger_->warn(
                        "UniConfigSections::parse() found a duplicated sectionName; values will "
                        "be inserted in the existing section [filename = \"%s\"; sectioName = "
                        "\"%s\"]",
                        fileName, currentName.c_str());
                }
            } else {
                current = addSection(currentName);
            }
            continue;
        }

        if (!current || uni_detail::isCommentStart(*begin)) continue;
        const char* equals =
            static_cast<const char*>(std::memchr(begin, '=', static_cast<size_t>(end - begin)));
        if (!equals) {
            if (logger_ && logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
                logger_->debug(
                    "UniConfigSections::parse() skipping a line without '=' [filename = \"%s\"; "
                    "sectionName = \"%s\"]",
                    fileName, currentName.c_str());
            }
            continue;
        }
        const char* keyBegin = begin;
        const char* keyEnd = equals;
        trimSpaces(keyBegin, keyEnd);
        if (keyBegin == keyEnd) {
            if (warn) {
                logger_->warn(
                    "UniConfigSections::parse() skipping an empty key [filename = \"%s\"; "
                    "sectionName = \"%s\"]",
                    fileName, currentName.c_str());
            }
            continue;
        }
        const UniStr key = uni_detail::textOf(keyBegin, keyEnd);
        if (current->findKey(key)) {
            if (warn) {
                logger_->warn(
                    "UniConfigSections::parse() skipping a duplicated key [filename = \"%s\"; "
                    "sectionName = \"%s\"; key = \"%s\"]",
                    fileName, currentName.c_str(), key.c_str());
            }
            continue;
        }
        const char* valueBegin = equals + 1;
        const char* valueEnd = end;
        trimSpaces(valueBegin, valueEnd);
        current->setString(key, uni_detail::textOf(valueBegin, valueEnd));
    }
}

// ---- files and streams ---------------------------------------------------

bool UniConfigSections::reload() {
    Guard guard(mutex_);
    if (fileName_.isEmpty()) {
        if (logger_) {
            logger_->error(
                "UniConfigSections::reload() ERROR_UNSUPPORTED: filename not specified in "
                "constructor");
        }
        return failWith(UniConfig::ERROR_UNSUPPORTED);
    }
    // A file that does not exist holds no sections; one that exists but cannot
    // be read leaves the sections in force (readFrom keeps them).
    if (uni_detail::isMissingFile(fileName_.c_str())) clear();
    ReaderFile* reader = new ReaderFile(fileName_.c_str(), ReaderFile::MODE_BINARY);
    const bool loaded = readFrom(reader);
    reader->release();
    return loaded;
}

bool UniConfigSections::readFrom(Reader* reader) {
    Guard guard(mutex_);
    if (!reader) return failWith(UniConfig::ERROR_READ);
    const UniStr description = reader->getDescription();
    const int code = reader->getLastError();
    if (code != 0) {
        if (logger_) {
            logger_->error(
                "UniConfigSections::reload() ERROR_READ: cannot open file [reader=%s; error "
                "code=%d (%s)]",
                description.c_str(), code, uniErrorName(code));
        }
        return failWith(UniConfig::ERROR_READ);
    }
    uni_detail::WholeRead read = uni_detail::readWholeText(reader);
    switch (read.status) {
        case uni_detail::WholeReadStatus::NoSize:
            if (logger_) {
                logger_->error(
                    "UniConfigSections::reload() ERROR_READ: cannot get file size [reader=%s; "
                    "filesize=%lld]",
                    description.c_str(), static_cast<long long>(read.size));
            }
            return failWith(UniConfig::ERROR_READ);
        case uni_detail::WholeReadStatus::Empty:
            clear();
            return false;
        case uni_detail::WholeReadStatus::NoMemory:
            if (logger_) {
                logger_->error(
                    "UniConfigSections::reload() ERROR_OUT_OF_MEMORY: cannot allocate read "
                    "buffer [reader=%s; filesize=%lld]",
                    description.c_str(), static_cast<long long>(read.size));
            }
            return failWith(UniConfig::ERROR_OUT_OF_MEMORY);
        case uni_detail::WholeReadStatus::Failed:
        case uni_detail::WholeReadStatus::Short:
            // A fragment is not applied: the old sections stay.
            if (logger_) {
                logger_->error(
                    "UniConfigSections::reload() ERROR_READ: readBytes() returned unexpected "
                    "value [reader=%s; filesize=%lld; bytesRead=%d]",
                    description.c_str(), static_cast<long long>(read.size), read.bytesRead);
            }
            return failWith(UniConfig::ERROR_READ);
        case uni_detail::WholeReadStatus::Complete:
            break;
    }
    clear();
    parseInto(read.text.get(), static_cast<int>(read.size));
    return true;
}

bool UniConfigSections::save() {
    Guard guard(mutex_);
    if (fileName_.isEmpty()) {
        if (logger_) {
            logger_->error(
                "UniConfigSections::save() ERROR_UNSUPPORTED: filename not specified in "
                "constructor");
        }
        return failWith(UniConfig::ERROR_UNSUPPORTED);
    }
    uni_detail::AtomicFileWriter writer(fileName_.c_str());
    if (!writeTo(&writer)) return false;
    if (!writer.commit()) {
        if (logger_) {
            logger_->error(
                "UniConfigSections::save() ERROR_WRITE: cannot replace file [filename = \"%s\"; "
                "errno = %d (%s)]",
                fileName_.c_str(), writer.getSystemError(), std::strerror(writer.getSystemError()));
        }
        return failWith(UniConfig::ERROR_WRITE);
    }
    return true;
}

bool UniConfigSections::writeTo(Writer* writer) {
    Guard guard(mutex_);
    if (!writer) return failWith(UniConfig::ERROR_WRITE);
    const UniStr description = writer->getDescription();
    const int code = writer->getLastError();
    if (code != 0) {
        if (logger_) {
            logger_->error(
                "UniConfigSections::save() ERROR_WRITE: cannot open file [reader = \"%s\"; "
                "WriterFile error code = %d]",
                description.c_str(), code);
        }
        return failWith(UniConfig::ERROR_WRITE);
    }
    const UniStr text = toString();
    const int written = writer->writeBytes(text.c_str(), text.length());
    if (written != text.length()) {
        if (logger_) {
            logger_->error(
                "UniConfigSections::save() ERROR_WRITE: writeBytes() returned unexpected value "
                "[reader = \"%s\"; bytesToWrite = %d; writtenBytes = %d]",
                description.c_str(), text.length(), written);
        }
        return failWith(UniConfig::ERROR_WRITE);
    }
    return true;
}

#include "log/config/UniConfig.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/file/ReaderFile.h"
#include "base/logging/UniLogger.h"
#include "log/config/ConfigFileIO.h"

namespace {

constexpr const char* kPairSeparator = " = ";

// [begin, end) without leading and trailing characters of set.
void trimRange(const char*& begin, const char*& end, const char* set) {
    while (begin < end && std::strchr(set, *begin)) ++begin;
    while (end > begin && std::strchr(set, end[-1])) --end;
}

// atoi without its undefined behaviour on overflow: out-of-range numbers are
// held to the int range.
int toIntClamped(const UniStrAbstract& text) {
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

UniStr formatted(const char* format, double value) {
    char text[512];
    std::snprintf(text, sizeof text, format, value);
    return UniStr(text);
}

UniStr intText(int value) {
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    return UniStr(text);
}

}  // namespace

UniConfig::UniConfig(UniLogger* logger, bool caseSensitive, int boolStyle)
    : entries_(caseSensitive, caseSensitive) {
    setup(logger, caseSensitive, boolStyle);
}

UniConfig::UniConfig(const UniStr& fileName, UniLogger* logger, bool caseSensitive, int boolStyle)
    : fileName_(fileName), entries_(caseSensitive, caseSensitive) {
    setup(logger, caseSensitive, boolStyle);
    reload();
}

UniConfig::UniConfig(const UniConfig& other)
    : lastError_(0),
      logger_(other.logger_),
      fileName_(other.fileName_),
      boolStyle_(other.boolStyle_),
      entries_(other.entries_) {}

UniConfig& UniConfig::operator=(const UniConfig& other) {
    if (this == &other) return *this;
    lastError_ = other.lastError_;
    logger_ = other.logger_;
    fileName_ = other.fileName_;
    boolStyle_ = other.boolStyle_;
    entries_ = other.entries_;
    return *this;
}

UniConfig::~UniConfig() = default;

void UniConfig::setup(UniLogger* logger, bool /*caseSensitive*/, int boolStyle) {
    lastError_ = 0;
    logger_ = logger;
    boolStyle_ = boolStyle;
}

int UniConfig::getLastError() const {
    return lastError_;
}

bool UniConfig::failWith(int code) {
    lastError_ = code;
    return false;
}

UniStr UniConfig::toString() const {
    std::string text;
    const int count = entries_.size();
    for (int i = 0; i < count; ++i) {
        const UniStr* key = entries_.getKeyAt(i);
        const UniStr* value = entries_.getValueAt(i);
        if (key) text.append(key->c_str(), static_cast<size_t>(key->length()));
        text += kPairSeparator;
        if (value) text.append(value->c_str(), static_cast<size_t>(value->length()));
        text += uni_detail::kLineEnd;
    }
    UniStr result;
    result.assign(text.data(), static_cast<int>(text.size()));
    return result;
}

// ---- files ---------------------------------------------------------------

bool UniConfig::reload() {
    if (fileName_.isEmpty()) {
        if (logger_) {
            logger_->error(
                "UniConfig::reload() ERROR_UNSUPPORTED: filename not specified in constructor");
        }
        return failWith(ERROR_UNSUPPORTED);
    }
    const char* name = fileName_.c_str();

    // A file that does not exist holds no settings; one that exists but cannot
    // be read leaves the settings in force.
    if (uni_detail::isMissingFile(name)) clear();

    ReaderFile* reader = new ReaderFile(name, ReaderFile::MODE_BINARY);
    if (reader->getLastError() != 0) {
        if (logger_) {
            logger_->error(
                "UniConfig::reload() ERROR_READ: cannot open file [filename = \"%s\"; "
                "ReaderFile error code = %d]",
                name, reader->getLastError());
        }
        reader->release();
        return failWith(ERROR_READ);
    }
    uni_detail::WholeRead read = uni_detail::readWholeText(reader);
    reader->release();

    switch (read.status) {
        case uni_detail::WholeReadStatus::NoSize:
            if (logger_) {
                logger_->error(
                    "UniConfig::reload() ERROR_READ: cannot get file size [filename = \"%s\"; "
                    "filesize = %lld]",
                    name, static_cast<long long>(read.size));
            }
            return failWith(ERROR_READ);
        case uni_detail::WholeReadStatus::Empty:
            clear();
            return false;
        case uni_detail::WholeReadStatus::NoMemory:
            if (logger_) {
                logger_->error(
                    "UniConfig::reload() ERROR_OUT_OF_MEMORY: cannot allocate read buffer "
                    "[filename = \"%s\"; filesize = %lld]",
                    name, static_cast<long long>(read.size));
            }
            return failWith(ERROR_OUT_OF_MEMORY);
        case uni_detail::WholeReadStatus::Failed:
        case uni_detail::WholeReadStatus::Short:
            // A fragment of a file is not applied: the old settings stay.
            if (logger_) {
                logger_->error(
                    "UniConfig::reload() ERROR_READ: readBytes() returned unexpected value "
                    "[filename = \"%s\"; filesize = %lld; bytesRead = %d]",
                    name, static_cast<long long>(read.size), read.bytesRead);
            }
            return failWith(ERROR_READ);
        case uni_detail::WholeReadStatus::Complete:
            break;
    }
    clear();
    parseInto(read.text.get(), static_cast<int>(read.size));
    return true;
}

bool UniConfig::reloadFrom(const char* fileName) {
    if (!fileName) {
        if (logger_) {
            logger_->error("UniConfig::reloadFrom() ERROR_UNSUPPORTED: filename not specified");
        }
        return failWith(ERROR_UNSUPPORTED);
    }
    fileName_ = fileName;
    const bool loaded = reload();
    fileName_.clear();
    return loaded;
}

void UniConfig::setFileName(const char* fileName) {
    fileName_ = fileName;
}

const char* UniConfig::getFileName() const {
    return fileName_.c_str();
}

bool UniConfig::save() {
    if (fileName_.isEmpty()) {
        if (logger_) {
            logger_->error(
                "UniConfig::save() ERROR_UNSUPPORTED: filename not specified in constructor");
        }
        return failWith(ERROR_UNSUPPORTED);
    }
    const char* name = fileName_.c_str();
    uni_detail::AtomicFileWriter writer(name);
    if (writer.getLastError() != 0) {
        if (logger_) {
            logger_->error(
                "UniConfig::save() ERROR_WRITE: cannot open file [filename = \"%s\"; "
                "WriterFile error code = %d]",
                name, writer.getLastError());
        }
        return failWith(ERROR_WRITE);
    }
    const UniStr text = toString();
    const int written = writer.writeBytes(text.c_str(), text.length());
    if (written != text.length()) {
        if (logger_) {
            logger_->error(
                "UniConfig::save() ERROR_WRITE: writeBytes() returned unexpected value "
                "[filename = \"%s\"; bytesToWrite = %d; writtenBytes = %d]",
                name, text.length(), written);
        }
        return failWith(ERROR_WRITE);
    }
    if (!writer.commit()) {
        if (logger_) {
            logger_->error(
                "UniConfig::save() ERROR_WRITE: cannot replace file [filename = \"%s\"; "
                "errno = %d (%s)]",
                name, writer.getSystemError(), std::strerror(writer.getSystemError()));
        }
        return failWith(ERROR_WRITE);
    }
    return true;
}

// ---- queries -------------------------------------------------------------

bool UniConfig::isEmpty() const {
    return entries_.isEmpty();
}

void UniConfig::clear() {
    entries_.clear();
}

int UniConfig::getCount() const {
    return entries_.size();
}

bool UniConfig::hasKey(const char* key) const {
    return findKey(UniStr(key));
}

bool UniConfig::findKey(const UniStrAbstract& key) const {
    const UniStr text(key);
    return entries_.containsKey(&text);
}

bool UniConfig::hasValueText(const char* value) const {
    return hasValue(UniStr(value));
}

bool UniConfig::hasValue(const UniStrAbstract& value) const {
    const UniStr text(value);
    return entries_.containsValue(&text);
}

UniStr UniConfig::getKeyAt(int index) const {
    const UniStr* key = entries_.getKeyAt(index);
    return key ? *key : UniStr();
}

void UniConfig::getEntryAt(int index, UniStr& key, UniStr& value) const {
    const UniStr* storedKey = entries_.getKeyAt(index);
    const UniStr* storedValue = entries_.getValueAt(index);
    key = storedKey ? storedKey->c_str() : "";
    value = storedValue ? storedValue->c_str() : "";
}

UniStr UniConfig::getStringC(const char* key, const char* def) const {
    return getString(UniStr(key), UniStr(def));
}

UniStr UniConfig::getString(const UniStrAbstract& key, const UniStrAbstract& def) const {
    const UniStr text(key);
    const UniStr* value = entries_.get(&text);
    return value ? *value : UniStr(def);
}

int UniConfig::getIntC(const char* key, int def) const {
    return getInt(UniStr(key), def);
}

int UniConfig::getInt(const UniStrAbstract& key, int def) const {
    return toIntClamped(getString(key, intText(def)));
}

double UniConfig::getDoubleC(const char* key, double def) const {
    return getDouble(UniStr(key), def);
}

// The default goes through its "%f" text like a stored value, so a missing key
// gives def rounded to six decimals.
double UniConfig::getDouble(const UniStrAbstract& key, double def) const {
    return std::atof(getString(key, formatted("%f", def)).c_str());
}

bool UniConfig::getBoolC(const char* key, bool def) const {
    return getBool(UniStr(key), def);
}

bool UniConfig::getBool(const UniStrAbstract& key, bool def) const {
    const UniStr text = getString(key, boolText(def));
    if (text.equalsIgnoreCase(boolText(true).c_str())) return true;
    if (text.equalsIgnoreCase(boolText(false).c_str())) return false;
    return def;
}

UniStr UniConfig::boolText(bool value) const {
    if (boolStyle_ == 1) return UniStr(value ? "1" : "0");
    return UniStr(value ? "true" : "false");
}

// ---- changes -------------------------------------------------------------

void UniConfig::setStringC(const char* key, const char* value) {
    setString(UniStr(key), UniStr(value));
}

void UniConfig::setString(const UniStrAbstract& key, const UniStrAbstract& value) {
    if (key.isEmpty()) return;
    const UniStr* storedKey = new UniStr(key);
    const UniStr* storedValue = new UniStr(value);
    if (!entries_.put(storedKey, storedValue)) {
        delete storedKey;
        delete storedValue;
    }
}

void UniConfig::setIntC(const char* key, int value) {
    setInt(UniStr(key), value);
}

void UniConfig::setInt(const UniStrAbstract& key, int value) {
    setString(key, intText(value));
}

void UniConfig::setBoolC(const char* key, bool value) {
    setBool(UniStr(key), value);
}

void UniConfig::setBool(const UniStrAbstract& key, bool value) {
    setString(key, boolText(value));
}

void UniConfig::removeC(const char* key) {
    remove(UniStr(key));
}

void UniConfig::remove(const UniStrAbstract& key) {
    const UniStr text(key);
    entries_.remove(&text);
}

// ---- parsing -------------------------------------------------------------

bool UniConfig::parse(const UniStrAbstract& text) {
    parseInto(text.c_str(), text.length());
    return true;
}

void UniConfig::parseInto(const char* text, int length) {
    const char* fileName = fileName_.c_str();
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
            if (logger_) {
                logger_->warn(
                    "UniConfig::parse() skipping a malformed line (NUL byte) [filename = \"%s\"]",
                    fileName);
            }
            continue;
        }
        trimRange(begin, end, " ");
        if (begin == end || uni_detail::isCommentStart(*begin)) continue;

        const char* equals =
            static_cast<const char*>(std::memchr(begin, '=', static_cast<size_t>(end - begin)));
        if (!equals) {
            if (logger_ && logger_->isEnabledFor(UniLogger::LEVEL_DEBUG)) {
                logger_->debug("UniConfig::parse() skipping a line without '=' [filename = \"%s\"]",
                               fileName);
            }
            continue;
        }

        // Pieces between '=' signs, empty ones dropped: the first is the key,
        // the second the value, any further ones are ignored.
        const char* pieces[2][2] = {{nullptr, nullptr}, {nullptr, nullptr}};
        int found = 0;
        for (const char* p = begin; p < end && found < 2;) {
            while (p < end && *p == '=') ++p;
            if (p == end) break;
            const char* pieceEnd = p;
            while (pieceEnd < end && *pieceEnd != '=') ++pieceEnd;
            pieces[found][0] = p;
            pieces[found][1] = pieceEnd;
            ++found;
            p = pieceEnd;
        }
        const char* keyBegin = pieces[0][0];
        const char* keyEnd = pieces[0][1];
        if (keyBegin) trimRange(keyBegin, keyEnd, " \t");
        if (!keyBegin || keyBegin == keyEnd) {
            if (logger_) {
                logger_->warn("UniConfig::parse() skipping an empty key [filename = \"%s\"]",
                              fileName);
            }
            continue;
        }
        UniStr* key = new UniStr(uni_detail::textOf(keyBegin, keyEnd));
        if (entries_.containsKey(key)) {
            if (logger_) {
                logger_->warn(
                    "UniConfig::parse() skipping a duplicated key [filename = \"%s\"; "
                    "key = \"%s\"]",
                    fileName, key->c_str());
            }
            delete key;
            continue;
        }
        const char* valueBegin = pieces[1][0];
        const char* valueEnd = pieces[1][1];
        if (valueBegin) trimRange(valueBegin, valueEnd, " \t");
        UniStr* value =
            new UniStr(valueBegin ? uni_detail::textOf(valueBegin, valueEnd) : UniStr());
        if (!entries_.put(key, value)) {
            delete key;
            delete value;
        }
    }
}

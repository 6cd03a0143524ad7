#include "datastore/recording/RecordedCall.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "datastore/callslog/DateFieldName.h"
#include "datastore/text/LineFile.h"
#include "log/config/UniConfig.h"

namespace {

constexpr const char* kRecordedCallFieldNames[RecordedCall::FIELD_COUNT] = {"name",
                                                                            "description",
                                                                            "start_date",
                                                                            "end_date",
                                                                            "delta",
                                                                            "size",
                                                                            "",
                                                                            "",
                                                                            "local_party",
                                                                            "remote_party",
                                                                            "remote_endpoint",
                                                                            "has_text_chat",
                                                                            "duration_seconds"};

// The names matched whole; the others of the table match as prefixes.
bool isExactName(int field) {
    return field == RecordedCall::FIELD_NAME || field == RecordedCall::FIELD_DESCRIPTION;
}

constexpr const char* kRecordingSpanLayout = "%H:%M:%S";

// What the derived files add to the metadata file's base name, in the order
// of RecordedCall::File after the metadata file.
constexpr const char* kRecordingFileSuffixes[RecordedCall::FILE_COUNT] = {
    "", "_AI.qrv", "_AO.qrv", "_VI.qrv", "_VO.qrv", "_VH239I.qrv", "_VH239O.qrv", ".txt"};

// A ".dat" holds at most these bytes that are read: the fixed part and two
// texts of the longest length.
constexpr size_t kLegacyReadBytes =
    24 + 4 + RecordedCall::LEGACY_MAX_TEXT + 4 + RecordedCall::LEGACY_MAX_TEXT;

int recordingThreeWay(int order) {
    return order < 0 ? -1 : (order > 0 ? 1 : 0);
}

// The position of the extension's '.' in the file name of path, or -1.
int extensionDot(const UniStrAbstract& path) {
    const int slash = path.lastIndexOf('/');
    const int dot = path.lastIndexOf('.');
    return dot > slash ? dot : -1;
}

long fileSizeOf(const UniStr& path) {
    if (path.isEmpty()) return 0;
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return 0;
    return static_cast<long>(status.st_size);
}

bool fileExists(const UniStr& path) {
    struct stat status {};
    return !path.isEmpty() && stat(path.c_str(), &status) == 0;
}

uint16_t readLe16(const unsigned char* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

uint32_t readLe32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void appendLe16(std::string& out, int value) {
    const auto v = static_cast<uint16_t>(value);
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

void appendLe32(std::string& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// A value on one line of the key = value form: a line end inside it would
// start a line of its own, read as a key of its own (one that a later key of
// this record would then lose to).
UniStr oneLine(const UniStrAbstract& text) {
    if (text.indexOfAny("\r\n") < 0) return UniStr(text);
    std::string line(text.c_str(), static_cast<size_t>(text.length()));
    std::replace(line.begin(), line.end(), '\r', ' ');
    std::replace(line.begin(), line.end(), '\n', ' ');
    UniStr out;
    out.assign(line.data(), static_cast<int>(line.size()));
    return out;
}

// A date in the numeric layout; an unset date (month 0) as the empty text,
// which reads back as unset.
UniStr digitsOf(const UniDate& date) {
    return date.getMonth() == 0 ? UniStr() : date.toString(UniDate::LAYOUT_DIGITS);
}

}  // namespace

RecordedCall::RecordedCall() = default;

// --- record fields ------------------------------------------------------------------

UniTimeSpan RecordedCall::getDuration() const {
    return endDate_ - startDate_;
}

UniStr RecordedCall::getValue(int index) const {
    switch (index) {
        case FIELD_NAME:
            return name_;
        case FIELD_DESCRIPTION:
            return description_;
        case FIELD_START_DATE:
        case FIELD_START_TIME_OF_DAY:
            return startDate_.toString();
        case FIELD_END_DATE:
        case FIELD_END_TIME_OF_DAY:
            return endDate_.toString();
        case FIELD_DELTA:
            return getDuration().format(kRecordingSpanLayout);
        case FIELD_SIZE:
            return UniStr(std::to_string(getTotalSize()).c_str());
        case FIELD_LOCAL_PARTY:
            return localParty_;
        case FIELD_REMOTE_PARTY:
            return remoteParty_;
        case FIELD_REMOTE_ENDPOINT:
            return remoteEndpoint_;
        case FIELD_HAS_TEXT_CHAT:
            return UniStr(hasTextChat_ ? "true" : "false");
        case FIELD_DURATION_SECONDS: {
            const UniTimeSpan span = getDuration();
            const int64_t seconds =
                static_cast<int64_t>(span.getDays()) * 86400 + span.getSecondsOfDay();
            return UniStr(std::to_string(seconds).c_str());
        }
        default:
            return UniStr();
    }
}

UniStr RecordedCall::getValue(const UniStrAbstract& name) const {
    UniStr pattern;
    bool hasPattern = false;
    if (DateFieldName::matches(name, "start_date", pattern, hasPattern)) {
        return hasPattern ? startDate_.format(pattern) : getValue(FIELD_START_DATE);
    }
    if (DateFieldName::matches(name, "end_date", pattern, hasPattern)) {
        return hasPattern ? endDate_.format(pattern) : getValue(FIELD_END_DATE);
    }
    if (DateFieldName::matches(name, "delta", pattern, hasPattern)) {
        return hasPattern ? getDuration().format(pattern) : getValue(FIELD_DELTA);
    }
    if (name.startsWith("size")) return getValue(FIELD_SIZE);
    for (int index : {FIELD_NAME, FIELD_DESCRIPTION, FIELD_LOCAL_PARTY, FIELD_REMOTE_PARTY,
                      FIELD_REMOTE_ENDPOINT, FIELD_HAS_TEXT_CHAT, FIELD_DURATION_SECONDS}) {
        if (name.equals(kRecordedCallFieldNames[index])) return getValue(index);
    }
    return UniStr();
}

UniStr RecordedCall::getFieldName(int index) const {
    return (index >= 0 && index < FIELD_COUNT) ? UniStr(kRecordedCallFieldNames[index]) : UniStr();
}

bool RecordedCall::isWritableField(const UniStrAbstract& name) {
    for (const char* writable :
         {"name", "description", "local_party", "remote_party", "remote_endpoint"}) {
        if (name.equals(writable)) return true;
    }
    return false;
}

bool RecordedCall::setValue(const UniStrAbstract& name, const UniStrAbstract& value) {
    if (name.equals("name")) {
        name_ = value;
    } else if (name.equals("description")) {
        description_ = value;
    } else if (name.equals("local_party")) {
        localParty_ = value;
    } else if (name.equals("remote_party")) {
        remoteParty_ = value;
    } else if (name.equals("remote_endpoint")) {
        remoteEndpoint_ = value;
    } else if (name.equals("has_text_chat")) {
        hasTextChat_ = value.equalsIgnoreCase("true") || value.toInt() != 0;
    } else {
        return false;
    }
    return true;
}

bool RecordedCall::hasField(const UniStrAbstract& name) const {
    for (int index = 0; index < FIELD_COUNT; ++index) {
        const char* field = kRecordedCallFieldNames[index];
        if (*field == '\0') continue;
        if (isExactName(index) ? name.equals(field) : name.startsWith(field)) return true;
    }
    return false;
}

int RecordedCall::getFieldIndex(const UniStrAbstract& name) const {
    if (name.equals("name")) return FIELD_NAME;
    if (name.equals("description")) return FIELD_DESCRIPTION;
    UniStr pattern;
    bool hasPattern = false;
    if (DateFieldName::matches(name, "start_date", pattern, hasPattern)) {
        return hasPattern && DateFieldName::isTimeOfDayPattern(pattern) ? FIELD_START_TIME_OF_DAY
                                                                        : FIELD_START_DATE;
    }
    if (DateFieldName::matches(name, "end_date", pattern, hasPattern)) {
        return hasPattern && DateFieldName::isTimeOfDayPattern(pattern) ? FIELD_END_TIME_OF_DAY
                                                                        : FIELD_END_DATE;
    }
    for (int index : {FIELD_DELTA, FIELD_SIZE, FIELD_LOCAL_PARTY, FIELD_REMOTE_PARTY,
                      FIELD_REMOTE_ENDPOINT, FIELD_HAS_TEXT_CHAT, FIELD_DURATION_SECONDS}) {
        if (name.startsWith(kRecordedCallFieldNames[index])) return index;
    }
    return -1;
}

int RecordedCall::compareTimeOfDay(const UniDate& mine, const UniDate& other) {
    UniDate sameDay(other);
    sameDay.setYear(mine.getYear());
    sameDay.setMonth(mine.getMonth());
    sameDay.setDay(mine.getDay());
    return mine.compare(sameDay);
}

int RecordedCall::compareField(int index, const UniRecord* other) const {
    const RecordedCall* that = dynamic_cast<const RecordedCall*>(other);
    if (that == nullptr) return 0;
    auto texts = [](const UniStr& a, const UniStr& b) {
        return recordingThreeWay(strcasecmp(a.c_str(), b.c_str()));
    };
    switch (index) {
        case FIELD_NAME:
            return texts(name_, that->name_);
        case FIELD_DESCRIPTION:
            return texts(description_, that->description_);
        case FIELD_START_DATE:
            return startDate_.compare(that->startDate_);
        case FIELD_END_DATE:
            return endDate_.compare(that->endDate_);
        case FIELD_DELTA:
        case FIELD_DURATION_SECONDS:
            return getDuration().compare(that->getDuration());
        case FIELD_SIZE: {
            const int64_t difference = getTotalSize() - that->getTotalSize();
            return difference < 0 ? -1 : (difference > 0 ? 1 : 0);
        }
        case FIELD_START_TIME_OF_DAY:
            return compareTimeOfDay(startDate_, that->startDate_);
        case FIELD_END_TIME_OF_DAY:
            return compareTimeOfDay(endDate_, that->endDate_);
        case FIELD_LOCAL_PARTY:
            return texts(localParty_, that->localParty_);
        case FIELD_REMOTE_PARTY:
            return texts(remoteParty_, that->remoteParty_);
        case FIELD_REMOTE_ENDPOINT:
            return texts(remoteEndpoint_, that->remoteEndpoint_);
        case FIELD_HAS_TEXT_CHAT:
            return static_cast<int>(hasTextChat_) - static_cast<int>(that->hasTextChat_);
        default:
            return 0;
    }
}

UniRecord* RecordedCall::clone() const {
    RecordedCall* copy = new RecordedCall();
    for (int file = 0; file < FILE_COUNT; ++file) copy->files_[file] = files_[file];
    copy->name_ = name_;
    copy->description_ = description_;
    copy->startDate_ = startDate_;
    copy->endDate_ = endDate_;
    copy->localParty_ = localParty_;
    copy->remoteParty_ = remoteParty_;
    copy->remoteEndpoint_ = remoteEndpoint_;
    copy->hasTextChat_ = hasTextChat_;
    return copy;
}

// --- files ------------------------------------------------------------------------------

const UniStr& RecordedCall::getFile(int file) const {
    static const UniStr none;
    return (file >= 0 && file < FILE_COUNT) ? files_[file] : none;
}

bool RecordedCall::isLegacy() const {
    const int dot = extensionDot(files_[FILE_METADATA]);
    return dot >= 0 && files_[FILE_METADATA].substring(dot + 1).equalsIgnoreCase("dat");
}

bool RecordedCall::setMetadataPath(const UniStrAbstract& path) {
    files_[FILE_METADATA] = path;
    const int dot = extensionDot(path);
    const UniStr base = dot >= 0 ? path.substring(0, dot) : UniStr(path);
    auto derived = [&base](const char* suffix) {
        UniStr name(base);
        name += suffix;
        return name;
    };
    if (isLegacy()) {
        files_[FILE_AUDIO_IN] = derived(".psa");
        files_[FILE_VIDEO_IN] = derived(".psv");
        return true;
    }
    for (int file = FILE_AUDIO_IN; file < FILE_COUNT; ++file) {
        files_[file] = derived(kRecordingFileSuffixes[file]);
    }
    hasTextChat_ = fileExists(files_[FILE_CHAT]);
    return true;
}

bool RecordedCall::loadMetadata() {
    // A missing file fails its open (or the configuration's read) below.
    if (files_[FILE_METADATA].isEmpty()) return false;
    return isLegacy() ? loadLegacy() : loadText();
}

bool RecordedCall::saveMetadata() {
    if (files_[FILE_METADATA].isEmpty()) return false;
    return isLegacy() ? saveLegacy() : saveText();
}

bool RecordedCall::loadLegacy() {
    const int fd = open(files_[FILE_METADATA].c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    unsigned char bytes[kLegacyReadBytes];
    size_t have = 0;
    bool readable =
        fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= LEGACY_MIN_BYTES;
    while (readable && have < sizeof(bytes)) {
        const ssize_t n = read(fd, bytes + have, sizeof(bytes) - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) readable = false;
        if (n <= 0) break;
        have += static_cast<size_t>(n);
    }
    close(fd);
    if (!readable || have < static_cast<size_t>(LEGACY_MIN_BYTES)) return false;

    const int dayOfWeek = readLe16(bytes + 4);
    UniDate start(readLe16(bytes), readLe16(bytes + 2), readLe16(bytes + 6), readLe16(bytes + 8),
                  readLe16(bytes + 10), readLe16(bytes + 12), readLe16(bytes + 14),
                  dayOfWeek == 0xFFFF ? -1 : dayOfWeek, 0, UniDate::LAYOUT_DIGITS);
    const uint32_t durationMs = readLe32(bytes + 16);
    UniDate end(start);
    end.addSpan(UniTimeSpan(0, durationMs / 1000, (durationMs % 1000) * 1000));

    size_t at = 20;
    // A 4-byte length and that many bytes, cut to the longest text; false
    // when the file ends first.
    auto readText = [&](UniStr& text) {
        if (at + 4 > have) return false;
        const auto length = static_cast<int32_t>(readLe32(bytes + at));
        at += 4;
        const size_t n = length < 1 ? 0 : static_cast<size_t>(std::min(length, LEGACY_MAX_TEXT));
        if (at + n > have) return false;
        text.assign(reinterpret_cast<const char*>(bytes + at), static_cast<int>(n));
        at += n;
        return true;
    };
    UniStr name;
    UniStr description;
    if (!readText(name) || !readText(description)) return false;
    startDate_ = start;
    endDate_ = end;
    name_ = name;
    description_ = description;
    return true;
}

bool RecordedCall::loadText() {
    UniConfig values(nullptr, true, 0);
    if (!values.reloadFrom(files_[FILE_METADATA].c_str())) return false;
    name_ = values.getStringC("name", UNKNOWN_TEXT);
    description_ = values.getStringC("description", "");
    startDate_ = UniDate(values.getStringC("start_date", ""), UniDate::LAYOUT_DIGITS);
    startDate_.setLayout(UniDate::LAYOUT_RFC1123);
    endDate_ = UniDate(values.getStringC("end_date", ""), UniDate::LAYOUT_DIGITS);
    endDate_.setLayout(UniDate::LAYOUT_RFC1123);
    localParty_ = values.getStringC("local_party", UNKNOWN_TEXT);
    remoteParty_ = values.getStringC("remote_party", UNKNOWN_TEXT);
    remoteEndpoint_ = values.getStringC("remote_endpoint", "");
    return true;
}

bool RecordedCall::saveLegacy() {
    LineFileWriter writer(files_[FILE_METADATA].c_str());
    if (!writer.isOpen()) return false;
    std::string& out = writer.text();
    appendLe16(out, startDate_.getYear());
    appendLe16(out, startDate_.getMonth());
    appendLe16(out, startDate_.getDayOfWeek() < 0 ? 0xFFFF : startDate_.getDayOfWeek());
    appendLe16(out, startDate_.getDay());
    appendLe16(out, startDate_.getHour());
    appendLe16(out, startDate_.getMinute());
    appendLe16(out, startDate_.getSecond());
    appendLe16(out, startDate_.getMillisecond());
    const UniTimeSpan span = getDuration();
    const int64_t ms = static_cast<int64_t>(span.getDays()) * 86400000 +
                       static_cast<int64_t>(span.getSecondsOfDay()) * 1000 +
                       span.getMicroseconds() / 1000;
    // The field is unsigned: an end before the start is no duration at all.
    appendLe32(out, static_cast<uint32_t>(std::clamp<int64_t>(ms, 0, UINT32_MAX)));
    for (const UniStr* text : {&name_, &description_}) {
        const int n = std::min(text->length(), LEGACY_MAX_TEXT);
        appendLe32(out, static_cast<uint32_t>(n));
        out.append(text->c_str(), static_cast<size_t>(n));
    }
    return writer.commit();
}

bool RecordedCall::saveText() {
    UniConfig values(nullptr, true, 0);
    values.setIntC("id", key());
    values.setString(UniStr("name"), oneLine(name_));
    values.setString(UniStr("description"), oneLine(description_));
    values.setString(UniStr("start_date"), digitsOf(startDate_));
    values.setString(UniStr("end_date"), digitsOf(endDate_));
    values.setString(UniStr("local_party"), oneLine(localParty_));
    values.setString(UniStr("remote_party"), oneLine(remoteParty_));
    values.setString(UniStr("remote_endpoint"), oneLine(remoteEndpoint_));
    LineFileWriter writer(files_[FILE_METADATA].c_str());
    if (!writer.isOpen()) return false;
    const UniStr text = values.toString();
    writer.text().append(text.c_str(), static_cast<size_t>(text.length()));
    return writer.commit();
}

bool RecordedCall::deleteFiles() {
    for (int file = FILE_AUDIO_IN; file < FILE_COUNT; ++file) {
        if (!files_[file].isEmpty()) unlink(files_[file].c_str());
    }
    hasTextChat_ = false;
    if (files_[FILE_METADATA].isEmpty()) return false;
    return unlink(files_[FILE_METADATA].c_str()) == 0;
}

int64_t RecordedCall::getTotalSize() const {
    int64_t total = 0;
    for (const UniStr& file : files_) total += fileSizeOf(file);
    return total;
}

bool RecordedCall::isSameRecording(const RecordedCall* other) const {
    if (other == nullptr) return false;
    return other == this || files_[FILE_METADATA] == other->files_[FILE_METADATA];
}

UniStr RecordedCall::getQuotedName() const {
    const UniStr& path = files_[FILE_METADATA];
    const int slash = path.lastIndexOf('/');
    const int dot = extensionDot(path);
    const int from = slash + 1;
    UniStr quoted("\"");
    quoted += path.substring(from, (dot >= 0 ? dot : path.length()) - from);
    quoted += '"';
    return quoted;
}

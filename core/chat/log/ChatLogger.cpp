#include "chat/log/ChatLogger.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "base/logging/UniLogger.h"
#include "chat/log/ChatLogFile.h"
#include "chat/log/ChatMsg.h"
#include "datastore/text/LineFile.h"

namespace {

std::string chatPathOf(ChatRecording* recording) {
    const UniStr path = recording->getChatFilePath();
    return std::string(path.view());
}

// Writes all of text to fd; the errno value of the failure, 0 when written.
int writeAllTo(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

// The first `characters` UTF-8 code points of text (a continuation byte
// never starts one), so that the cut never splits a character.
UniStr leadingCharacters(const UniStr& text, int characters) {
    const std::string_view bytes = text.view();
    int seen = 0;
    size_t end = 0;
    for (; end < bytes.size(); ++end) {
        const bool starts = (static_cast<unsigned char>(bytes[end]) & 0xC0) != 0x80;
        if (starts && seen++ == characters) break;
    }
    return UniStr(bytes.data(), static_cast<int>(end));
}

}  // namespace

ChatLogger::ChatLogger(ChatRecording* recording)
    : recording_(recording), logger_(UniLogger::getLogger(LOGGER_NAME)) {
    recording_->setHasTextChat();
    load();
}

ChatLogger::~ChatLogger() {
    lock();
    if (recording_->getDescription().isEmpty()) {
        UniStr description(DESCRIPTION_PREFIX);
        UniRecord* first = getAt(0);
        if (first != nullptr) {
            description += leadingCharacters(static_cast<ChatMsg*>(first)->getBody(),
                                             DESCRIPTION_BODY_CHARACTERS);
            description += DESCRIPTION_ELLIPSIS;
            first->release();
        }
        recording_->setDescription(description);
    }
    if (!recording_->getEndDate().isValid()) recording_->setEndDate(UniDate(true));
    if (written_) saveAll();
    closeAppend();
    unlock();
}

bool ChatLogger::load() {
    const std::string path = chatPathOf(recording_.get());
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return false;
    LineFileReader reader(path.c_str(), MAX_LINE_BYTES);
    if (!reader.isOpen()) {
        logger_->error("Error %d trying to open (read) chat history file \"%s\".",
                       reader.getSystemError(), path.c_str());
        return false;
    }
    lock();
    clearTable();
    std::string_view line;
    bool readAll = true;
    while (true) {
        const LineFileReader::Status status = reader.next(line);
        if (status == LineFileReader::Status::END) break;
        if (status == LineFileReader::Status::FAILED) {
            logger_->error("Error %d trying to read chat history file \"%s\".",
                           reader.getSystemError(), path.c_str());
            readAll = false;
            break;
        }
        if (status == LineFileReader::Status::LINE && line.empty()) continue;
        ChatMsg* message =
            status == LineFileReader::Status::LINE ? ChatLogFile::parseLine(line) : nullptr;
        if (message == nullptr) {
            const std::string text(line);
            logger_->warn("Chat log file is corrupted at line %d: \"%s\"", reader.getLineNumber(),
                          text.c_str());
            continue;
        }
        UniTable::add(message);
        message->release();
        dropOldest();
    }
    unlock();
    return readAll;
}

void ChatLogger::dropOldest() {
    while (getCount() > maximum_) {
        UniRecord* oldest = getAt(0);
        if (oldest == nullptr) break;
        UniTable::remove(oldest);
        oldest->release();
    }
}

bool ChatLogger::openForAppend(const std::string& path) {
    if (appendFd_ >= 0) return true;
    const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        logger_->error("Error %d trying to open (write) chat history file \"%s\".", errno,
                       path.c_str());
        return false;
    }
    // A file whose last line was cut (a crash in the middle of a write) must
    // not have the next message joined to that fragment.
    struct stat info;
    char last = '\n';
    if (::fstat(fd, &info) == 0 && info.st_size > 0 &&
        ::pread(fd, &last, 1, info.st_size - 1) == 1 && last != ChatLogFile::LINE_END) {
        const char end = ChatLogFile::LINE_END;
        if (writeAllTo(fd, std::string_view(&end, 1)) != 0) {
            logger_->error("Error %d trying to open (write) chat history file \"%s\".", errno,
                           path.c_str());
            ::close(fd);
            return false;
        }
    }
    appendFd_ = fd;
    recording_->saveMetadata();
    return true;
}

void ChatLogger::closeAppend() {
    if (appendFd_ >= 0) ::close(appendFd_);
    appendFd_ = -1;
}

bool ChatLogger::appendToFile(const ChatMsg& message) {
    const std::string path = chatPathOf(recording_.get());
    std::string line;
    ChatLogFile::appendLine(line, message);
    lock();
    bool ok = openForAppend(path);
    if (ok) {
        const int error = writeAllTo(appendFd_, line);
        if (error != 0) {
            logger_->error("Error %d trying to write chat history file \"%s\".", error,
                           path.c_str());
            // The next message opens the file again.
            closeAppend();
            ok = false;
        } else {
            written_ = true;
        }
    }
    unlock();
    return ok;
}

bool ChatLogger::saveAll() {
    recording_->saveMetadata();
    const std::string path = chatPathOf(recording_.get());
    lock();
    // The rename puts a new file in the old one's place: later appends open it.
    closeAppend();
    LineFileWriter writer(path.c_str());
    int saved = 0;
    if (writer.isOpen()) {
        Records& entries = records();
        for (; saved < entries.size(); ++saved) {
            ChatLogFile::appendLine(writer.text(), *static_cast<ChatMsg*>(entries[saved]));
            writer.written();
        }
    }
    const bool ok = writer.commit();
    if (ok) {
        written_ = true;
    } else {
        if (!writer.isOpen()) {
            logger_->error("Error %d trying to open (write) chat history file \"%s\".",
                           writer.getSystemError(), path.c_str());
        }
        logger_->error("Error saving chat log message[%d].", writer.isOpen() ? 0 : saved);
    }
    unlock();
    return ok;
}

bool ChatLogger::add(UniRecord* record) {
    if (dynamic_cast<ChatMsg*>(record) == nullptr) return false;
    lock();
    bool added = UniTable::add(record);
    if (added) {
        dropOldest();
        if (getUpdateCount() > 0) {
            dirty_ = true;
        } else {
            appendToFile(*static_cast<ChatMsg*>(record));
        }
    }
    unlock();
    return added;
}

bool ChatLogger::replace(UniRecord* oldRecord, UniRecord* newRecord) {
    ChatMsg* oldMessage = dynamic_cast<ChatMsg*>(oldRecord);
    ChatMsg* newMessage = dynamic_cast<ChatMsg*>(newRecord);
    if (oldMessage == nullptr || newMessage == nullptr) return false;
    lock();
    newMessage->setKey(oldMessage->key());
    const bool replaced = UniTable::replace(oldRecord, newRecord);
    if (replaced) saveAll();
    unlock();
    return replaced;
}

bool ChatLogger::remove(UniRecord* record) {
    lock();
    const bool removed = UniTable::remove(record);
    if (removed && getUpdateCount() > 0) dirty_ = true;
    unlock();
    return removed;
}

bool ChatLogger::removeAll() {
    lock();
    clearTable();
    unlock();
    return true;
}

void ChatLogger::clearTable() {
    // The base table's remove: emptying the table is no change to write.
    while (UniRecord* first = getAt(0)) {
        const bool removed = UniTable::remove(first);
        first->release();
        if (!removed) break;
    }
}

int ChatLogger::changeUpdateCount(bool begin) {
    lock();
    if (!begin && getUpdateCount() == 1 && dirty_.exchange(false)) saveAll();
    const int count = UniTable::changeUpdateCount(begin);
    unlock();
    return count;
}

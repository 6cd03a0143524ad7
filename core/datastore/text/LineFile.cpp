#include "datastore/text/LineFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

// --- LineFileReader ------------------------------------------------------------

LineFileReader::LineFileReader(const char* path, size_t maxLineBytes)
    : maxLineBytes_(maxLineBytes), buffer_(new char[BUFFER_BYTES]) {
    fd_ = path != nullptr ? open(path, O_RDONLY | O_CLOEXEC) : -1;
    if (fd_ < 0) systemError_ = path != nullptr ? errno : ENOENT;
}

LineFileReader::~LineFileReader() {
    if (fd_ >= 0) close(fd_);
}

bool LineFileReader::refill() {
    if (atEnd_ || failed_ || fd_ < 0) return false;
    while (true) {
        const ssize_t n = read(fd_, buffer_.get(), BUFFER_BYTES);
        if (n > 0) {
            begin_ = 0;
            end_ = static_cast<size_t>(n);
            return true;
        }
        if (n == 0) {
            atEnd_ = true;
            return false;
        }
        if (errno == EINTR) continue;
        systemError_ = errno;
        failed_ = true;
        return false;
    }
}

LineFileReader::Status LineFileReader::finishLine(std::string_view& line, std::string_view tail) {
    ++lineNumber_;
    if (skipping_) {
        skipping_ = false;
        // The prefix stays in pending_ until the next call.
        line = std::string_view(pending_);
        pendingLength_ = 0;
        return Status::TOO_LONG;
    }
    if (pending_.empty()) {
        line = tail;
    } else {
        pending_.append(tail.data(), tail.size());
        line = std::string_view(pending_);
    }
    pendingLength_ = 0;
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return Status::LINE;
}

LineFileReader::Status LineFileReader::next(std::string_view& line) {
    line = std::string_view();
    if (fd_ < 0) return Status::FAILED;
    // A line handed out last time may live in pending_: start afresh.
    if (!skipping_ && pendingLength_ == 0) pending_.clear();
    while (true) {
        if (begin_ < end_) {
            const char* start = buffer_.get() + begin_;
            const size_t available = end_ - begin_;
            const void* hit = std::memchr(start, '\n', available);
            const size_t segment = hit != nullptr
                                       ? static_cast<size_t>(static_cast<const char*>(hit) - start)
                                       : available;
            if (pendingLength_ + segment > maxLineBytes_ && !skipping_) {
                // Too long: keep a prefix to report and drop the rest up to the LF.
                skipping_ = true;
                if (pending_.size() < REPORTED_PREFIX_BYTES) {
                    pending_.append(start,
                                    std::min(segment, REPORTED_PREFIX_BYTES - pending_.size()));
                }
            }
            pendingLength_ += segment;
            if (hit != nullptr) {
                begin_ += segment + 1;
                const std::string_view tail =
                    skipping_ ? std::string_view() : std::string_view(start, segment);
                return finishLine(line, tail);
            }
            if (!skipping_) pending_.append(start, segment);
            begin_ = end_;
        }
        if (!refill()) break;
    }
    if (failed_) return Status::FAILED;
    // The end of the file: a last line without LF still counts.
    if (pendingLength_ > 0 || skipping_) return finishLine(line, std::string_view());
    return Status::END;
}

// --- LineFileWriter ---------------------------------------------------------------

LineFileWriter::LineFileWriter(const char* path) : writer_(path) {
    failed_ = writer_.getLastError() < 0;
    text_.reserve(FLUSH_BYTES + 4096);
}

bool LineFileWriter::flushText() {
    if (failed_) return false;
    size_t done = 0;
    while (done < text_.size()) {
        // The writer takes int sizes: hand it the text in slices.
        const size_t slice = std::min<size_t>(text_.size() - done, 1 << 30);
        const int n = writer_.writeBytes(text_.data() + done, static_cast<int>(slice));
        if (n <= 0) {
            failed_ = true;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    text_.clear();
    return true;
}

void LineFileWriter::written() {
    if (text_.size() >= FLUSH_BYTES) flushText();
}

bool LineFileWriter::commit() {
    if (!isOpen() || !flushText()) return false;
    return writer_.commit();
}

#include "net/http/HttpMultiPartReader.h"

#include "base/stream/ReaderMem.h"
#include "net/http/HttpMultiPart.h"

HttpMultiPartReader::HttpMultiPartReader(HttpMultiPart* multipart) : multipart_(multipart) {
    if (multipart_ == nullptr) {
        state_ = STATE_FAILED;
        failure_ = setLastError(INVALID_PARAMS);
        return;
    }
    multipart_->addRef();
    // The lengths as the body announces them now, before any byte is sent.
    const int count = multipart_->getPartCount();
    partLengths_.reserve(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        HttpPart* part = multipart_->getPart(i);
        partLengths_.push_back(part->hasLength() ? part->getLength() : -1);
    }
}

HttpMultiPartReader::~HttpMultiPartReader() {
    releaseCurrent();
    if (multipart_ != nullptr) multipart_->release();
}

long HttpMultiPartReader::getSize() {
    return multipart_ != nullptr ? static_cast<long>(multipart_->getLength()) : -1;
}

void HttpMultiPartReader::releaseCurrent() {
    uniReleaseAndClear(current_);
}

void HttpMultiPartReader::producePending(const UniStr& text) {
    releaseCurrent();  // it may still read the old text
    pending_ = text;
    current_ = new ReaderMem(pending_.c_str(), pending_.length());
}

void HttpMultiPartReader::startPart() {
    releaseCurrent();
    pending_.clear();
    partRemaining_ = partLengths_[static_cast<size_t>(index_)];
    current_ = multipart_->createPartReader(index_);
    state_ = STATE_PART_BYTES;
}

void HttpMultiPartReader::advance() {
    switch (state_) {
        case STATE_START:
            producePending(UniStr("\r\n"));
            state_ = STATE_LEADING_CRLF;
            break;
        case STATE_LEADING_CRLF:
        case STATE_PART_BYTES:
            if (state_ == STATE_LEADING_CRLF) {
                index_ = 0;
            } else {
                ++index_;
            }
            if (index_ < static_cast<int>(partLengths_.size())) {
                producePending(multipart_->getPartHeader(index_));
                state_ = STATE_PART_HEADER;
            } else {
                producePending(multipart_->getClosing());
                state_ = STATE_CLOSING;
            }
            break;
        case STATE_PART_HEADER:
            startPart();
            break;
        case STATE_CLOSING:
            releaseCurrent();
            state_ = STATE_DONE;
            break;
        default:
            break;
    }
}

int HttpMultiPartReader::readPart(unsigned char* buffer, int size) {
    const bool lengthKnown = partRemaining_ >= 0;
    if (lengthKnown && partRemaining_ == 0) return 0;  // bytes beyond it are not ours
    if (current_ == nullptr) return READ_ERROR;        // bytes are due but no reader
    int ask = size;
    if (lengthKnown && partRemaining_ < ask) ask = static_cast<int>(partRemaining_);
    const int n = current_->readBytes(buffer, ask);
    if (n > ask) return READ_ERROR;  // a reader that overran the room it was given
    if (n > 0) {
        if (lengthKnown) partRemaining_ -= n;
        return n;
    }
    if (n < 0 && n != END_OF_FILE) return n;
    // The part's reader has ended: too early when bytes are still due.
    return lengthKnown ? READ_ERROR : 0;
}

int HttpMultiPartReader::readBytes(void* buffer, int size) {
    if (state_ == STATE_FAILED) return failure_;
    if (size <= 0 || state_ == STATE_DONE) return 0;
    if (buffer == nullptr) return setLastError(INVALID_PARAMS);
    auto* out = static_cast<unsigned char*>(buffer);
    int total = 0;
    while (total < size && state_ != STATE_DONE) {
        if (state_ == STATE_START) {
            advance();
            continue;
        }
        int n;
        if (state_ == STATE_PART_BYTES) {
            n = readPart(out + total, size - total);
        } else {
            n = current_->readBytes(out + total, size - total);
        }
        if (n > 0) {
            total += n;
            continue;
        }
        if (n < 0) {
            // The body can no longer become what it announced: fail it whole.
            releaseCurrent();
            state_ = STATE_FAILED;
            failure_ = setLastError(n);
            return total > 0 ? total : n;
        }
        advance();
    }
    return total;
}

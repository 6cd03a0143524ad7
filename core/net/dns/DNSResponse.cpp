#include "net/dns/DNSResponse.h"

#include <algorithm>

#include "base/stream/ByteOrder.h"
#include "base/text/UniStrBuf.h"

namespace {

constexpr int kRcodeMask = 0x0F;
constexpr int kAnswerCountOffset = 6;
constexpr int kAuthorityCountOffset = 8;
constexpr int kAdditionalCountOffset = 10;

}  // namespace

DNSResponse::DNSResponse() {
    response_ = true;
}

DNSResponse::~DNSResponse() {
    for (Records* section : {&additional_, &authority_, &answers_}) {
        for (int i = section->size() - 1; i >= 0; --i) {
            DNSResourceRecord* record = section->get(i);
            if (record != nullptr) record->release();
        }
        section->clear();
    }
}

UniStr DNSResponse::responseCodeName(int code) {
    switch (code) {
        case RCODE_NO_ERROR:
            return UniStr("__NO_ERROR_");
        case RCODE_FORMAT_ERROR:
            return UniStr("ERR_FORMAT ");
        case RCODE_SERVER_FAILURE:
            return UniStr("ERR_SERVER ");
        case RCODE_NAME_ERROR:
            return UniStr("ERR_NAME   ");
        case RCODE_NOT_IMPLEMENTED:
            return UniStr("ERR_NOTIMPL");
        case RCODE_REFUSED:
            return UniStr("ERR_REFUSED");
        default: {
            UniStrBuf text;
            text.appendFormat("_UNKNOWN_%2d", code);
            return UniStr(text);
        }
    }
}

int DNSResponse::decode(const uint8_t* data, int length) {
    if (data != nullptr && length >= kHeaderSize) responseCode_ = data[3] & kRcodeMask;
    int offset = DNSMessage::decode(data, length);  // logs its own failures
    if (offset < 0) return -1;
    const int answers = byte_order::readU16(data + kAnswerCountOffset);
    const int authority = byte_order::readU16(data + kAuthorityCountOffset);
    const int additional = byte_order::readU16(data + kAdditionalCountOffset);
    if (!decodeSection(data, length, answers, "answer", answers_, &offset) ||
        !decodeSection(data, length, authority, "authority", authority_, &offset) ||
        !decodeSection(data, length, additional, "additional", additional_, &offset)) {
        return -1;
    }
    return offset;
}

bool DNSResponse::decodeSection(const uint8_t* data, int length, int count, const char* sectionName,
                                Records& section, int* offset) {
    for (int i = 0; i < count; ++i) {
        auto* record = new DNSResourceRecord();
        const int used = record->decode(data, length, *offset);
        if (used < 0 || !section.add(record)) {
            record->release();
            logMalformed(
                "Malformed DNS response id=%d: %s record %d of %d unreadable at offset %d "
                "(length %d).",
                id_, sectionName, i + 1, count, *offset, length);
            return false;
        }
        *offset += used;
    }
    return true;
}

namespace {

template <typename Section>
void appendRecords(UniStrBuf& text, const Section& section, const char* heading) {
    section.lock();
    for (int i = 0; i < section.size(); ++i) {
        text.appendFormat(heading, i);
        const DNSResourceRecord* record = section.get(i);
        if (record != nullptr) {
            text.append(record->toString(false));
        } else {
            text.append("NULL");
        }
    }
    section.unlock();
}

}  // namespace

void DNSResponse::appendDetails(UniStrBuf& text, bool verbose) const {
    text.appendFormat(" ts=%u ", receivedAt_);
    text.append(responseCodeName(responseCode_));

    questions_.lock();
    const int shown = verbose ? questions_.size() : std::min(questions_.size(), 1);
    for (int i = 0; i < shown; ++i) {
        if (i > 0) text.appendFormat("\n Question[%3d]  : ", i);
        appendQuestion(text, questions_.get(i));
    }
    questions_.unlock();

    if (!verbose) {
        text.appendFormat("numAnswers=%3d numAuths=%3d numAdditionals=%3d", answers_.size(),
                          authority_.size(), additional_.size());
        return;
    }
    appendRecords(text, answers_, "\n Answer[%3d]    : ");
    appendRecords(text, authority_, "\n Authority[%3d]:  ");
    appendRecords(text, additional_, "\n Additional[%3d]: ");
}

#include "net/http/FilePart.h"

#include "base/stream/Reader.h"
#include "base/text/UniStrBuf.h"
#include "net/http/detail/HeaderText.h"

FilePart::FilePart(Reader* reader, const char* contentType) {
    setReader(UniStr(), reader, contentType);
}

FilePart::FilePart(const UniStr& fileName, Reader* reader, const char* contentType) {
    setReader(fileName, reader, contentType);
}

FilePart::~FilePart() {
    uniReleaseAndClear(reader_);
    contentType_.clear();
    fileName_.clear();
}

void FilePart::setReader(const UniStr& fileName, Reader* reader, const char* contentType) {
    // The new reader first, in case it is the one held already.
    if (reader != nullptr) reader->addRef();
    uniReleaseAndClear(reader_);
    reader_ = reader;
    fileName_ = fileName;
    contentType_ = contentType;
}

bool FilePart::hasLength() {
    return reader_ == nullptr || reader_->getSize() >= 0;
}

int64_t FilePart::getLength() {
    return reader_ != nullptr ? reader_->getSize() : 0;
}

UniStr FilePart::getDispositionParams() {
    UniStrBuf out;
    out.append("filename=\"");
    uni_detail::appendQuotedParameter(out, fileName_);
    out.append('"');
    return UniStr(out);
}

bool FilePart::isEmpty() {
    return getLength() == 0;
}

Reader* FilePart::createReader() {
    if (reader_ != nullptr) reader_->addRef();
    return reader_;
}

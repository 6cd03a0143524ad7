#include "base/file/CompressFileLZMA.h"

#include <climits>
#include <cstdint>
#include <cstdlib>

#include "base/file/ReaderFile.h"
#include "base/file/WriterFile.h"
#include "base/logging/UniLogger.h"
#include "base/text/UniStrAbstract.h"

#ifdef UNI_HAVE_LZMA_SDK
// The SDK's own Types.h comes with this header; it stays inside this file.
#include <lzma/LzmaEnc.h>
#endif

namespace {

UniLogger* lzmaLogger() {
    static UniLogger* const instance = UniLogger::getLogger("libquenbitbase.CompressLZMA");
    return instance;
}

}  // namespace

#ifdef UNI_HAVE_LZMA_SDK

namespace {

// .lzma header: 5 property bytes, then the uncompressed length (8 bytes LE).
constexpr int kLengthFieldSize = 8;
// Default properties: level 5 is lc 3, lp 0, pb 2 and a 16 MiB dictionary.
constexpr int kEncoderLevel = 5;

void* allocBlock(void* /*context*/, size_t size) {
    return size == 0 ? nullptr : std::malloc(size);
}

void freeBlock(void* /*context*/, void* address) {
    std::free(address);
}

ISzAlloc heapAllocator = {allocBlock, freeBlock};

// The SDK hands its callbacks a pointer to the interface member, which is the
// first member of these structs.
struct SourceStream {
    ISeqInStream vtable;
    ReaderFile* reader;
    uint64_t bytesRead;
};

struct DestinationStream {
    ISeqOutStream vtable;
    WriterFile* writer;
};

SRes readSource(void* stream, void* buffer, size_t* size) {
    SourceStream* source = static_cast<SourceStream*>(stream);
    const int wanted = *size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(*size);
    const int count = source->reader->readBytes(buffer, wanted);
    if (count >= 0 || count == END_OF_FILE) {
        *size = count > 0 ? static_cast<size_t>(count) : 0;
        source->bytesRead += *size;
        return SZ_OK;
    }
    *size = 0;
    return SZ_ERROR_READ;
}

size_t writeDestination(void* stream, const void* data, size_t size) {
    DestinationStream* destination = static_cast<DestinationStream*>(stream);
    size_t written = 0;
    while (written < size) {
        const size_t left = size - written;
        const int part = left > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
        const int count = destination->writer->writeBytes(
            static_cast<const unsigned char*>(data) + written, part);
        if (count <= 0) break;
        written += static_cast<size_t>(count);
    }
    return written;  // short: the encoder stops with its write error
}

SRes encode(ReaderFile* source, WriterFile* destination, uint64_t length) {
    CLzmaEncHandle encoder = LzmaEnc_Create(&heapAllocator);
    if (encoder == nullptr) return SZ_ERROR_MEM;

    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = kEncoderLevel;
    SRes result = LzmaEnc_SetProps(encoder, &props);

    unsigned char header[LZMA_PROPS_SIZE + kLengthFieldSize];
    SizeT propsSize = LZMA_PROPS_SIZE;
    if (result == SZ_OK) result = LzmaEnc_WriteProperties(encoder, header, &propsSize);
    if (result == SZ_OK) {
        for (int i = 0; i < kLengthFieldSize; ++i) {
            header[propsSize + i] = static_cast<unsigned char>(length >> (8 * i));
        }
        const int headerSize = static_cast<int>(propsSize) + kLengthFieldSize;
        if (destination->writeBytes(header, headerSize) != headerSize) result = SZ_ERROR_WRITE;
    }

    SourceStream in{{readSource}, source, 0};
    DestinationStream out{{writeDestination}, destination};
    if (result == SZ_OK) {
        result = LzmaEnc_Encode(encoder, &out.vtable, &in.vtable, nullptr, &heapAllocator,
                                &heapAllocator);
    }
    LzmaEnc_Destroy(encoder, &heapAllocator, &heapAllocator);
    // The header promised length bytes: a file that changed meanwhile would
    // give a stream that no decoder accepts.
    if (result == SZ_OK && in.bytesRead != length) result = SZ_ERROR_READ;
    return result;
}

}  // namespace

bool compressFileLZMA(const UniStrAbstract& source, const UniStrAbstract& destination) {
    ReaderFile* reader = new ReaderFile(source.c_str(), ReaderFile::MODE_BINARY);
    if (reader->getLastError() < 0) {
        reader->release();
        return false;
    }
    WriterFile* writer = new WriterFile(destination.c_str(), WriterFile::MODE_TRUNCATE);
    const long length = reader->getFileSize();
    SRes result = SZ_ERROR_WRITE;
    if (writer->getLastError() >= 0 && length >= 0) {
        result = encode(reader, writer, static_cast<uint64_t>(length));
        if (result == SZ_OK && !writer->flush()) result = SZ_ERROR_WRITE;
    }
    writer->release();
    reader->release();
    if (result != SZ_OK && lzmaLogger()->isEnabledFor(UniLogger::LEVEL_WARN)) {
        lzmaLogger()->warn("Cannot compress \"%s\" into \"%s\" (LZMA error %d).", source.c_str(),
                           destination.c_str(), result);
    }
    return result == SZ_OK;
}

#else

bool compressFileLZMA(const UniStrAbstract& source, const UniStrAbstract& destination) {
    lzmaLogger()->warn("Cannot compress \"%s\" into \"%s\": built without the LZMA encoder.",
                       source.c_str(), destination.c_str());
    return false;
}

#endif

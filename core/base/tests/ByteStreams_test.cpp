#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/container/FifoBufferST.h"
#include "base/file/ReaderFile.h"
#include "base/file/WriterFile.h"
#include "base/stream/Reader.h"
#include "base/stream/ReaderMem.h"
#include "base/stream/ReaderWrapFifoBuffer.h"
#include "base/stream/Writer.h"
#include "base/text/UniStrBuf.h"

#include "testsupport/TestFiles.h"

namespace {

using test_files::readFile;
using test_files::writeFile;

// A folder of its own per test, removed with its files afterwards.
class ScratchFolder {
public:
    ScratchFolder() {
        std::string pattern = ::testing::TempDir() + "bytestreams-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) != nullptr) path_ = buffer.data();
    }
    ~ScratchFolder() {
        for (const std::string& file : files_) std::remove(file.c_str());
        if (!path_.empty()) rmdir(path_.c_str());
    }
    std::string file(const std::string& name) {
        files_.push_back(path_ + "/" + name);
        return files_.back();
    }

private:
    std::string path_;
    std::vector<std::string> files_;
};

// Reader whose readBytes returns a scripted result, to observe the defaults.
class ScriptedReader : public Reader {
public:
    explicit ScriptedReader(int result) : result_(result) {}
    int readBytes(void* buffer, int size) override {
        if (result_ > 0 && size > 0) static_cast<unsigned char*>(buffer)[0] = 0xAB;
        return result_;
    }

private:
    int result_;
};

// Writer that records what reaches writeBytes.
class RecordingWriter : public Writer {
public:
    RecordingWriter() : Writer(KIND_SOCKET) {}
    int writeBytes(const void* data, int size) override {
        const auto* bytes = static_cast<const unsigned char*>(data);
        written.insert(written.end(), bytes, bytes + size);
        return size;
    }
    std::vector<unsigned char> written;
};

// Both ends at once: the virtual base gives it one reference count.
class Pipe : public Reader, public Writer {
public:
    int readBytes(void*, int) override { return 0; }
    int writeBytes(const void*, int size) override { return size; }
    bool isSeekable() override { return false; }
    long seek(long, int) override { return -1; }
    int getLastError() override { return Reader::getLastError(); }
    UniStr getDescription() override { return Reader::getDescription(); }
};

TEST(ByteStreams, ReaderDefaults) {
    ScriptedReader empty(0);
    EXPECT_FALSE(empty.isSeekable());
    EXPECT_EQ(empty.seek(0, 0), -1);
    EXPECT_EQ(empty.getSize(), -1);
    EXPECT_FALSE(empty.hasDuration());
    EXPECT_EQ(empty.getDurationMs(), 0);
    EXPECT_EQ(empty.spareHook1(), 0);
    EXPECT_EQ(empty.spareHook2(), 0);
    EXPECT_EQ(empty.getLastError(), 0);
    EXPECT_STREQ(empty.getLastErrorName(), "NO_ERROR");
    EXPECT_EQ(empty.getRefCount(), 1);

    EXPECT_EQ(empty.readByte(), END_OF_FILE);  // 0 bytes read is the end
    EXPECT_STREQ(empty.getLastErrorName(), "END_OF_FILE");

    ScriptedReader failing(READ_ERROR);
    EXPECT_EQ(failing.readByte(), READ_ERROR);  // a negative result is passed on
    ScriptedReader one(1);
    EXPECT_EQ(one.readByte(), 0xAB);

    char expected[32];
    std::snprintf(expected, sizeof expected, "%p",
                  static_cast<const void*>(static_cast<Reader*>(&one)));
    EXPECT_STREQ(one.getDescription().c_str(), expected);
}

TEST(ByteStreams, WriterDefaults) {
    RecordingWriter writer;
    EXPECT_EQ(writer.getKind(), Writer::KIND_SOCKET);
    EXPECT_FALSE(writer.isSeekable());
    EXPECT_EQ(writer.seek(3, 0), -1);
    EXPECT_TRUE(writer.flush());
    EXPECT_FALSE(writer.supportsWriteAt());
    const unsigned char data[3] = {1, 2, 3};
    EXPECT_EQ(writer.writeBytesAt(data, 3, 0), -4);
    EXPECT_STREQ(uniErrorName(-4), "UNKNOWN_ERROR");  // -4 has no printed name
    EXPECT_EQ(writer.writeByte(0x7F), 1);
    ASSERT_EQ(writer.written.size(), 1u);
    EXPECT_EQ(writer.written[0], 0x7F);
    EXPECT_EQ(writer.getLastError(), 0);
    EXPECT_FALSE(writer.getDescription().isEmpty());
}

TEST(ByteStreams, ReaderAndWriterShareOneCount) {
    auto* pipe = new Pipe();
    Reader* reader = pipe;
    Writer* writer = pipe;
    EXPECT_EQ(reader->getRefCount(), 1);
    writer->addRef();
    EXPECT_EQ(reader->getRefCount(), 2);
    EXPECT_EQ(reader->release(), 1);
    EXPECT_EQ(writer->release(), 0);  // deletes the pipe (ASan checks the rest)
}

TEST(ByteStreams, ReaderMemShortReadsThenEnd) {
    const unsigned char data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    ReaderMem reader(data, sizeof data);
    unsigned char out[4];
    EXPECT_EQ(reader.readBytes(out, 4), 4);
    EXPECT_EQ(reader.readBytes(out, 4), 4);
    EXPECT_EQ(reader.readBytes(out, 4), 2);
    EXPECT_EQ(out[0], 8);
    EXPECT_EQ(out[1], 9);
    EXPECT_EQ(reader.getLastError(), 0);
    EXPECT_EQ(reader.readBytes(out, 4), 0);
    EXPECT_EQ(reader.getLastError(), END_OF_FILE);
    EXPECT_EQ(reader.readByte(), END_OF_FILE);
    EXPECT_EQ(reader.readBytes(out, -1), 0);
}

TEST(ByteStreams, ReaderMemSeekTable) {
    const unsigned char data[10] = {};
    const struct {
        long offset;
        int whence;
        long result;
    } cases[] = {
        {0, 2, 10}, {1, 2, -1}, {-1, 0, -1}, {0, 3, -1},  {4, 0, 4},
        {2, 1, 6},  {-6, 1, 0}, {-10, 2, 0}, {11, 0, -1}, {10, 0, 10},
    };
    ReaderMem reader(data, sizeof data);
    long position = 0;
    for (const auto& c : cases) {
        EXPECT_EQ(reader.seek(c.offset, c.whence), c.result) << c.offset << "," << c.whence;
        if (c.result >= 0) position = c.result;
        EXPECT_EQ(reader.getPosition(), position);  // a refused seek keeps it
    }
}

TEST(ByteStreams, ReaderMemSeekClearsEndAndSetDataRewinds) {
    const unsigned char first[3] = {1, 2, 3};
    const unsigned char second[2] = {7, 8};
    ReaderMem reader(first, sizeof first);
    EXPECT_TRUE(reader.isSeekable());
    EXPECT_EQ(reader.getSize(), 3);
    EXPECT_EQ(reader.seek(0, 2), 3);
    EXPECT_EQ(reader.readByte(), END_OF_FILE);
    EXPECT_EQ(reader.seek(1, 0), 1);
    EXPECT_EQ(reader.getLastError(), 0);
    EXPECT_EQ(reader.readByte(), 2);
    reader.setData(second, sizeof second);
    EXPECT_EQ(reader.getSize(), 2);
    EXPECT_EQ(reader.readByte(), 7);

    ReaderMem nothing(nullptr, 50);  // no memory, nothing to read
    EXPECT_EQ(nothing.getSize(), 0);
    EXPECT_EQ(nothing.readByte(), END_OF_FILE);
}

TEST(ByteStreams, ReaderFileMissingFile) {
    ScratchFolder folder;
    const std::string path = folder.file("missing.bin");
    ReaderFile reader(path.c_str(), 0);
    EXPECT_EQ(reader.getLastError(), OPEN_ERROR);
    EXPECT_EQ(reader.readByte(), OPEN_ERROR);
    unsigned char out[4];
    EXPECT_EQ(reader.readBytes(out, 4), OPEN_ERROR);
    EXPECT_EQ(reader.seek(0, 0), OPEN_ERROR);
    EXPECT_EQ(reader.getSize(), -1);
    EXPECT_EQ(reader.getFileSize(), -1);
    EXPECT_STREQ(reader.getDescription().c_str(), ("\"" + path + "\"").c_str());
    EXPECT_STREQ(reader.getFileName(), path.c_str());
    UniStrBuf line("old");
    EXPECT_FALSE(reader.readLine(line, true));
    EXPECT_TRUE(line.isEmpty());
}

TEST(ByteStreams, ReaderFileReadsSeeksAndEnds) {
    ScratchFolder folder;
    const std::string path = folder.file("data.bin");
    writeFile(path, "0123456789");
    ReaderFile reader(path.c_str(), 0);
    EXPECT_EQ(reader.getLastError(), 0);
    EXPECT_TRUE(reader.isSeekable());
    EXPECT_EQ(reader.getSize(), 10);
    char out[8];
    EXPECT_EQ(reader.readBytes(out, 8), 8);
    EXPECT_EQ(reader.readBytes(out, 8), 2);  // short read at the end
    EXPECT_EQ(out[1], '9');
    EXPECT_EQ(reader.readBytes(out, 8), END_OF_FILE);
    EXPECT_EQ(reader.getLastError(), END_OF_FILE);
    EXPECT_EQ(reader.readByte(), END_OF_FILE);
    EXPECT_EQ(reader.readBytes(out, -3), 0);

    EXPECT_EQ(reader.seek(-3, 2), 7);
    EXPECT_EQ(reader.getLastError(), 0);
    EXPECT_EQ(reader.readByte(), '7');
    EXPECT_EQ(reader.seek(1, 1), 9);
    EXPECT_EQ(reader.readByte(), '9');
    EXPECT_EQ(reader.seek(-1, 0), READ_ERROR);
    EXPECT_EQ(reader.seek(0, 7), READ_ERROR);
    EXPECT_EQ(reader.seek(2, 0), 2);
    EXPECT_EQ(reader.readByte(), '2');
}

TEST(ByteStreams, ReaderFileReadLine) {
    ScratchFolder folder;
    const std::string path = folder.file("lines.txt");
    writeFile(path, "abc\r\n\r\nlast");
    ReaderFile reader(path.c_str(), ReaderFile::MODE_TEXT);
    UniStrBuf line;
    ASSERT_TRUE(reader.readLine(line, true));
    EXPECT_STREQ(line.c_str(), "abc");
    ASSERT_TRUE(reader.readLine(line, true));
    EXPECT_STREQ(line.c_str(), "");
    ASSERT_TRUE(reader.readLine(line, true));
    EXPECT_STREQ(line.c_str(), "last");
    EXPECT_FALSE(reader.readLine(line, true));
    EXPECT_EQ(reader.getLastError(), END_OF_FILE);
    EXPECT_TRUE(line.isEmpty());

    // Without stripping, and into a small buffer that cuts the line.
    ASSERT_EQ(reader.seek(0, 0), 0);
    char buffer[3];
    ASSERT_TRUE(reader.readLine(buffer, sizeof buffer, false));
    EXPECT_STREQ(buffer, "ab");
    ASSERT_TRUE(reader.readLine(buffer, sizeof buffer, false));
    EXPECT_STREQ(buffer, "c\r");
    ASSERT_TRUE(reader.readLine(buffer, sizeof buffer, false));
    EXPECT_STREQ(buffer, "\n");
    EXPECT_FALSE(reader.readLine(buffer, 1, false));
    EXPECT_FALSE(reader.readLine(nullptr, 10, false));
}

TEST(ByteStreams, ReaderFileLongLineComesInPieces) {
    ScratchFolder folder;
    const std::string path = folder.file("long.txt");
    const std::string longLine(ReaderFile::LINE_BUFFER_SIZE + 10, 'x');
    writeFile(path, longLine + "\n");
    ReaderFile reader(path.c_str(), 1);
    UniStrBuf line;
    ASSERT_TRUE(reader.readLine(line, true));
    EXPECT_EQ(line.length(), ReaderFile::LINE_BUFFER_SIZE - 1);
    ASSERT_TRUE(reader.readLine(line, true));
    EXPECT_EQ(line.length(), 11);
    EXPECT_FALSE(reader.readLine(line, true));
}

TEST(ByteStreams, WriterFileReplacesOrAppends) {
    ScratchFolder folder;
    const std::string path = folder.file("out.bin");
    writeFile(path, "old");
    {
        WriterFile writer(path.c_str(), WriterFile::MODE_APPEND);
        EXPECT_EQ(writer.getKind(), Writer::KIND_FILE);
        EXPECT_EQ(writer.writeBytes("+new", 4), 4);
    }
    EXPECT_EQ(readFile(path), "old+new");
    {
        WriterFile writer(path.c_str(), 0);
        EXPECT_EQ(writer.writeBytes("fresh", 5), 5);
        EXPECT_EQ(writer.writeBytes("x", 0), 0);
        EXPECT_EQ(writer.writeBytes("x", -1), 0);
        EXPECT_TRUE(writer.flush());
        EXPECT_STREQ(writer.getDescription().c_str(), ("\"" + path + "\"").c_str());
    }
    EXPECT_EQ(readFile(path), "fresh");
}

TEST(ByteStreams, WriterFilePositionalWriteKeepsPosition) {
    ScratchFolder folder;
    const std::string path = folder.file("at.bin");
    WriterFile writer(path.c_str(), 0);
    EXPECT_TRUE(writer.supportsWriteAt());
    ASSERT_EQ(writer.writeBytes("0000000000", 10), 10);
    EXPECT_EQ(writer.writeBytesAt("AB", 2, 3), 2);
    EXPECT_EQ(writer.seek(0, 1), 10);  // still at the end
    EXPECT_EQ(writer.writeBytes("Z", 1), 1);
    EXPECT_EQ(writer.writeBytesAt("Q", 1, -5), INVALID_CONTENT);
    EXPECT_EQ(writer.getLastError(), INVALID_CONTENT);
    EXPECT_EQ(writer.seek(4, 0), 4);
    EXPECT_EQ(writer.getLastError(), 0);
    writer.close();
    EXPECT_EQ(readFile(path), "000AB00000Z");
    EXPECT_EQ(writer.writeBytes("late", 4), OPEN_ERROR);
    EXPECT_EQ(writer.writeBytesAt("late", 4, 0), OPEN_ERROR);
    EXPECT_EQ(writer.seek(0, 0), -1);
    EXPECT_TRUE(writer.flush());
}

TEST(ByteStreams, WriterFileThatCannotOpen) {
    ScratchFolder folder;
    const std::string path = folder.file("no-such-folder/out.bin");
    WriterFile writer(path.c_str(), 0);
    EXPECT_EQ(writer.getLastError(), OPEN_ERROR);
    EXPECT_EQ(writer.writeBytes("x", 1), OPEN_ERROR);
    EXPECT_EQ(writer.seek(0, 0), -1);
    EXPECT_TRUE(writer.flush());
}

TEST(ByteStreams, ReaderWrapFifoBuffer) {
    FifoBufferST fifo(16);
    ReaderWrapFifoBuffer reader(&fifo);
    EXPECT_TRUE(reader.isSeekable());
    ASSERT_EQ(fifo.write("abc", 3), 3);
    EXPECT_EQ(reader.getSize(), 3);
    EXPECT_EQ(reader.seek(5, 0), -1);
    EXPECT_EQ(reader.seek(-1, 1), -1);
    EXPECT_EQ(reader.seek(5, 1), 0);  // skips what there is, returns 0
    EXPECT_EQ(reader.getSize(), 0);

    ASSERT_EQ(fifo.write("xyz", 3), 3);
    EXPECT_EQ(reader.seek(1, 1), 0);
    char out[4] = {};
    EXPECT_EQ(reader.readBytes(out, 4), 2);
    EXPECT_STREQ(out, "yz");
    EXPECT_EQ(reader.readByte(), END_OF_FILE);
}

}  // namespace

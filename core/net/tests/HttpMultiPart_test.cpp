#include "net/http/HttpMultiPart.h"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/stream/ReaderMem.h"
#include "log/json/JSON_object.h"
#include "log/json/JsonSetInt.h"
#include "net/http/FilePart.h"
#include "net/http/HttpMultiPartReader.h"
#include "net/http/StringPart.h"
#include "testsupport/ScratchFolder.h"

namespace {

constexpr const char* kBoundaryChars =
    " '()+,-./0123456789:=?ABCDEFGHIJKLMNOPQRSTUVWXYZ_abcdefghijklmnopqrstuvwxyz";

// Holds the creator's reference of a reference-counted object for one test.
template <typename T>
struct Owned {
    explicit Owned(T* p) : ptr(p) {}
    ~Owned() {
        if (ptr != nullptr) ptr->release();
    }
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    T* operator->() const { return ptr; }
    T* get() const { return ptr; }
    T* ptr;
};

// A reader over fixed bytes that claims a size of its own and may fail with a
// code after a number of bytes.
class ScriptedReader : public Reader {
public:
    ScriptedReader(std::string bytes, long claimedSize, int failAfter = -1, int code = READ_ERROR)
        : bytes_(std::move(bytes)), claimedSize_(claimedSize), failAfter_(failAfter), code_(code) {}

    long getSize() override { return claimedSize_; }
    int readBytes(void* buffer, int size) override {
        if (failAfter_ >= 0 && position_ >= static_cast<size_t>(failAfter_)) return code_;
        size_t end = bytes_.size();
        if (failAfter_ >= 0) end = std::min(end, static_cast<size_t>(failAfter_));
        const size_t n = std::min(end - position_, static_cast<size_t>(size));
        std::memcpy(buffer, bytes_.data() + position_, n);
        position_ += n;
        return static_cast<int>(n);
    }

private:
    std::string bytes_;
    long claimedSize_;
    int failAfter_;
    int code_;
    size_t position_ = 0;
};

struct ReadResult {
    std::string bytes;
    int last = 0;  // the result that ended the reading: 0 or a negative code
};

ReadResult readAll(Reader* reader, int chunk) {
    ReadResult result;
    std::vector<char> buffer(static_cast<size_t>(chunk));
    for (int guard = 0; guard < 10000000; ++guard) {
        const int n = reader->readBytes(buffer.data(), chunk);
        if (n <= 0) {
            result.last = n;
            break;
        }
        result.bytes.append(buffer.data(), static_cast<size_t>(n));
    }
    return result;
}

ReadResult readBody(HttpMultiPart& body, int chunk) {
    Owned<Reader> reader(body.createReader());
    return readAll(reader.get(), chunk);
}

std::string boundaryOf(const HttpMultiPart& body) {
    return body.getBoundary().c_str();
}

TEST(HttpMultiPart, ContentTypesCarryTheQuotedBoundary) {
    struct Case {
        int kind;
        const char* prefix;
    };
    const Case cases[] = {{0, "multipart/form-data"},   {1, "multipart/mixed"},
                          {2, "multipart/alternative"}, {3, "multipart/digest"},
                          {4, "multipart/mixed"},       {-7, "multipart/mixed"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        Owned<HttpMultiPart> body(new HttpMultiPart(c.kind));
        const std::string expected =
            std::string(c.prefix) + "; boundary=\"" + boundaryOf(*body.get()) + "\"";
        EXPECT_EQ(body->getContentType().c_str(), expected);
        EXPECT_EQ(body->getKind(), c.kind);
        EXPECT_STREQ(body->getDisposition().c_str(), "form-data");
    }
    Owned<HttpMultiPart> form(new HttpMultiPart(HttpMultiPart::KIND_FORM_DATA));
    EXPECT_EQ(form->getContentType().length(), 64);
    Owned<HttpMultiPart> custom(new HttpMultiPart(UniStr("multipart/related; type=x\r\ny")));
    EXPECT_EQ(custom->getKind(), HttpMultiPart::KIND_MEDIA_TYPE);
    EXPECT_EQ(std::string(custom->getContentType().c_str()),
              "multipart/related; type=x  y; boundary=\"" + boundaryOf(*custom.get()) + "\"");
}

TEST(HttpMultiPart, BoundariesUseTheMimeCharactersAndNeverEndInASpace) {
    bool sawSpace = false;
    for (int i = 0; i < 300; ++i) {
        Owned<HttpMultiPart> body(new HttpMultiPart(0));
        const std::string boundary = boundaryOf(*body.get());
        ASSERT_EQ(boundary.size(), 32u);
        EXPECT_EQ(boundary.find_first_not_of(kBoundaryChars), std::string::npos) << boundary;
        EXPECT_NE(boundary.back(), ' ');
        sawSpace |= boundary.find(' ') != std::string::npos;
    }
    EXPECT_TRUE(sawSpace);  // about 34% of boundaries hold one; 300 draws miss it never
}

TEST(HttpMultiPart, EmptyBodyIsItsDelimitersOnly) {
    Owned<HttpMultiPart> body(new HttpMultiPart(0));
    const std::string expected = "\r\n\r\n--" + boundaryOf(*body.get()) + "--\r\n";
    EXPECT_TRUE(body->hasLength());
    EXPECT_EQ(body->getLength(), 42);
    EXPECT_FALSE(body->isEmpty());
    EXPECT_EQ(body->getClosing().c_str(), expected.substr(2));
    const ReadResult read = readBody(*body.get(), 4096);
    EXPECT_EQ(read.bytes, expected);
    EXPECT_EQ(read.last, 0);
}

TEST(HttpMultiPart, FormDataBodyIsWrittenByteForByte) {
    Owned<HttpMultiPart> body(new HttpMultiPart(0));
    Owned<ReaderMem> content(new ReaderMem("xy", 2));
    Owned<FilePart> file(new FilePart(UniStr("a.txt"), content.get(), "text/plain"));
    Owned<StringPart> note(new StringPart(UniStr("hi"), ""));
    ASSERT_TRUE(body->addPart(UniStr("log"), file.get()));
    ASSERT_TRUE(body->addPart(UniStr(""), note.get()));
    EXPECT_FALSE(body->addPart(UniStr("x"), nullptr));
    const std::string b = boundaryOf(*body.get());
    const std::string expected =
        "\r\n"
        "\r\n--" +
        b +
        "\r\n"
        "Content-Disposition: form-data; name=\"log\"; filename=\"a.txt\"\r\n"
        "Content-Type: text/plain\r\n"
        "\r\n"
        "xy"
        "\r\n--" +
        b +
        "\r\n"
        "Content-Disposition: form-data\r\n"
        "\r\n"
        "hi"
        "\r\n--" +
        b + "--\r\n";
    EXPECT_EQ(body->getLength(), static_cast<int64_t>(expected.size()));
    EXPECT_EQ(body->getPartCount(), 2);
    EXPECT_TRUE(body->getPartHeader(2).isEmpty());
    EXPECT_TRUE(body->getPartHeader(-1).isEmpty());
    EXPECT_EQ(body->createPartReader(2), nullptr);
    Owned<Reader> reader(body->createReader());
    EXPECT_EQ(reader->getSize(), static_cast<long>(expected.size()));
    const ReadResult read = readAll(reader.get(), 1 << 16);
    EXPECT_EQ(read.bytes, expected);
    EXPECT_EQ(read.last, 0);
    EXPECT_EQ(reader->readBytes(nullptr, 0), 0);  // stays complete
    EXPECT_EQ(static_cast<HttpMultiPartReader*>(reader.get())->getState(),
              HttpMultiPartReader::STATE_DONE);
}

TEST(HttpMultiPart, AnyBufferSizeReadsTheSameBytes) {
    Owned<HttpMultiPart> body(new HttpMultiPart(2));
    std::string big;
    for (int i = 0; i < 70000; ++i) big += static_cast<char>(i * 7);
    Owned<StringPart> text(new StringPart(UniStr(big.data(), 0), "text/plain"));
    text->setText(UniStr("some text"), "text/plain");
    Owned<ReaderMem> bigReader(new ReaderMem(big.data(), static_cast<long>(big.size())));
    Owned<FilePart> file(new FilePart(bigReader.get(), "application/octet-stream"));
    body->addPart(UniStr("t"), text.get());
    body->addPart(UniStr("f"), file.get());
    const ReadResult large = readBody(*body.get(), 1 << 20);
    ASSERT_EQ(large.last, 0);
    EXPECT_EQ(static_cast<int64_t>(large.bytes.size()), body->getLength());
    bigReader->seek(0, AbstractByteStream::SEEK_FROM_START);  // a FilePart is read once
    const ReadResult single = readBody(*body.get(), 1);
    EXPECT_EQ(single.last, 0);
    EXPECT_EQ(single.bytes, large.bytes);
}

TEST(HttpMultiPart, PartsReportTheirKindsOfLength) {
    StringPart* empty = new StringPart();
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_TRUE(empty->hasLength());
    EXPECT_EQ(empty->getLength(), 0);
    EXPECT_FALSE(empty->hasDispositionParams());
    empty->setText(UniStr("abc"), "text/plain");
    EXPECT_FALSE(empty->isEmpty());
    EXPECT_STREQ(empty->getContentType().c_str(), "text/plain");
    empty->clear();
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_TRUE(empty->getContentType().isEmpty());
    empty->release();

    JSON_object json;
    jsonSetInt(&json, "n", 5);
    Owned<StringPart> fromJson(new StringPart(&json, "application/json"));
    EXPECT_STREQ(fromJson->getContent().c_str(), "{\"n\":5}");
    fromJson->setJson(nullptr, "application/json");
    EXPECT_TRUE(fromJson->isEmpty());

    Owned<ReaderMem> none(new ReaderMem(nullptr, 0));
    Owned<FilePart> emptyFile(new FilePart(none.get(), "text/plain"));
    EXPECT_TRUE(emptyFile->isEmpty());
    EXPECT_FALSE(emptyFile->hasDispositionParams());
    EXPECT_STREQ(emptyFile->getDispositionParams().c_str(), "filename=\"\"");

    Owned<ScriptedReader> unsized(new ScriptedReader("abc", -1));
    Owned<FilePart> stream(new FilePart(UniStr("s"), unsized.get(), ""));
    EXPECT_FALSE(stream->hasLength());
    Owned<HttpMultiPart> body(new HttpMultiPart(0));
    body->addPart(UniStr("s"), stream.get());
    EXPECT_FALSE(body->hasLength());
    EXPECT_EQ(body->getLength(), -1);
    const ReadResult read = readBody(*body.get(), 7);
    EXPECT_EQ(read.last, 0);
    EXPECT_NE(read.bytes.find("\r\n\r\nabc\r\n--"), std::string::npos);
}

TEST(HttpMultiPart, PartsAndReadersAreShared) {
    Owned<ReaderMem> content(new ReaderMem("q", 1));
    Owned<FilePart> file(new FilePart(content.get(), ""));
    EXPECT_EQ(content->getRefCount(), 2);
    {
        Owned<Reader> same(file->createReader());
        EXPECT_EQ(same.get(), content.get());
        EXPECT_EQ(content->getRefCount(), 3);
    }
    Owned<ReaderMem> other(new ReaderMem("r", 1));
    file->setReader(UniStr("n"), other.get(), "x/y");
    EXPECT_EQ(content->getRefCount(), 1);
    file->setReader(UniStr("n"), other.get(), "x/y");  // the same reader again
    EXPECT_EQ(other->getRefCount(), 2);

    HttpMultiPart* body = new HttpMultiPart(0);
    body->addPart(UniStr("a"), file.get());
    body->addPart(UniStr("b"), file.get());
    EXPECT_EQ(file->getRefCount(), 3);
    Reader* reader = body->createReader();
    body->release();  // the reader keeps the body alive
    EXPECT_EQ(file->getRefCount(), 3);
    char buffer[8];
    EXPECT_GT(reader->readBytes(buffer, sizeof buffer), 0);
    reader->release();
    EXPECT_EQ(file->getRefCount(), 1);

    Owned<FilePart> unset(new FilePart());
    EXPECT_EQ(unset->createReader(), nullptr);
    EXPECT_EQ(unset->getLength(), 0);
}

TEST(HttpMultiPart, APartsFailureFailsTheWholeBody) {
    struct Case {
        const char* what;
        ScriptedReader* reader;
        int code;
    };
    const Case cases[] = {
        // An error after some bytes: formerly the part just ended there.
        {"error", new ScriptedReader(std::string(100, 'e'), 100, 40, SOCKET_READ), SOCKET_READ},
        // The data ends before the announced size.
        {"short", new ScriptedReader(std::string(10, 's'), 25), READ_ERROR},
        // The end reported as a code before the announced size.
        {"eof", new ScriptedReader(std::string(30, 'f'), 30, 12, END_OF_FILE), READ_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Owned<ScriptedReader> source(c.reader);
        Owned<FilePart> file(new FilePart(UniStr("f.bin"), source.get(), ""));
        Owned<StringPart> after(new StringPart(UniStr("tail"), ""));
        Owned<HttpMultiPart> body(new HttpMultiPart(0));
        body->addPart(UniStr("f"), file.get());
        body->addPart(UniStr("t"), after.get());
        Owned<Reader> reader(body->createReader());
        const ReadResult read = readAll(reader.get(), 16);
        EXPECT_EQ(read.last, c.code);
        EXPECT_LT(static_cast<int64_t>(read.bytes.size()), body->getLength());
        EXPECT_EQ(read.bytes.find("tail"), std::string::npos);
        char buffer[4];
        EXPECT_EQ(reader->readBytes(buffer, sizeof buffer), c.code);  // and stays failed
        EXPECT_EQ(reader->getLastError(), c.code);
    }
}

TEST(HttpMultiPart, APartWithMoreBytesIsCutAtItsLength) {
    Owned<ScriptedReader> source(new ScriptedReader("0123456789", 4));
    Owned<FilePart> file(new FilePart(source.get(), ""));
    Owned<HttpMultiPart> body(new HttpMultiPart(0));
    body->addPart(UniStr("f"), file.get());
    const ReadResult read = readBody(*body.get(), 3);
    EXPECT_EQ(read.last, 0);
    EXPECT_EQ(static_cast<int64_t>(read.bytes.size()), body->getLength());
    EXPECT_NE(read.bytes.find("\r\n\r\n0123\r\n--"), std::string::npos);
}

TEST(HttpMultiPart, HeaderParametersCannotBreakOutOfTheirQuotes) {
    Owned<ReaderMem> content(new ReaderMem("z", 1));
    Owned<FilePart> file(new FilePart(UniStr("evil\".txt\r\nContent-Type: text/html"),
                                      content.get(), "a/b\r\nX: y"));
    Owned<HttpMultiPart> body(new HttpMultiPart(0));
    body->addPart(UniStr("n\"ame\r\n"), file.get());
    EXPECT_STREQ(file->getDispositionParams().c_str(),
                 "filename=\"evil%22.txt%0D%0AContent-Type: text/html\"");
    const std::string header = body->getPartHeader(0).c_str();
    EXPECT_NE(header.find("; name=\"n%22ame%0D%0A\"; filename=\"evil%22.txt%0D%0AContent-Type: "
                          "text/html\"\r\n"),
              std::string::npos);
    EXPECT_NE(header.find("\r\nContent-Type: a/b  X: y\r\n"), std::string::npos);
}

// --- an independent receiver: Python's email package --------------------------

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest);
    std::string hex;
    char two[3];
    for (unsigned char byte : digest) {
        std::snprintf(two, sizeof two, "%02x", byte);
        hex += two;
    }
    return hex;
}

std::string runCommand(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = ::pclose(pipe);
    if (status != 0) output += "\nexit status " + std::to_string(status);
    return output;
}

TEST(HttpMultiPart, PythonsEmailPackageReadsTheSamePartsAndBytes) {
    struct Expected {
        std::string name;
        std::string fileName;  // as sent, escapes included
        std::string contentType;
        std::string bytes;
    };
    std::string binary;
    for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 31 + i / 256) & 0xFF);
    binary += "\r\n--not-the-boundary\r\n\r\n";  // lines that look like delimiters
    const std::vector<Expected> expected = {
        {"json", "", "application/json", "{\"a\":[1,2,3],\"b\":\"x y\"}"},
        {"log", "log archive.7z", "application/octet-stream", binary},
        {"", "", "", "no name, no type\r\n"},
        {"empty", "e.txt", "text/plain", ""},
        {"quote\"d", "a\"b.txt", "text/plain", "\r\n\r\nCRLFs\r\n"},
    };

    Owned<HttpMultiPart> body(new HttpMultiPart(HttpMultiPart::KIND_FORM_DATA));
    std::vector<HttpPart*> parts;
    std::vector<Reader*> readers;
    for (const Expected& e : expected) {
        if (e.fileName.empty()) {
            parts.push_back(new StringPart(UniStr(e.bytes.c_str()), e.contentType.c_str()));
        } else {
            Reader* reader = new ReaderMem(e.bytes.data(), static_cast<long>(e.bytes.size()));
            readers.push_back(reader);
            parts.push_back(
                new FilePart(UniStr(e.fileName.c_str()), reader, e.contentType.c_str()));
        }
        body->addPart(UniStr(e.name.c_str()), parts.back());
    }
    const ReadResult read = readBody(*body.get(), 1000);
    ASSERT_EQ(read.last, 0);
    ASSERT_EQ(static_cast<int64_t>(read.bytes.size()), body->getLength());

    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const std::string bodyFile = folder.write("body.bin", read.bytes);
    const std::string typeFile = folder.write("type.txt", body->getContentType().c_str());
    const std::string script = UNI_TEST_SOURCE_DIR "/multipart_parts.py";
    const std::string output =
        runCommand("python3 '" + script + "' '" + bodyFile + "' '" + typeFile + "' 2>&1");

    std::ostringstream want;
    want << "preamble 2\n";  // the body's leading CRLF
    for (size_t i = 0; i < expected.size(); ++i) {
        const Expected& e = expected[i];
        std::string disposition = "form-data";
        std::string nameParam;
        if (!e.name.empty()) {
            nameParam = e.name == "quote\"d" ? "quote%22d" : e.name;
            disposition += "; name=\"" + nameParam + "\"";
        }
        const std::string fileParam = e.fileName == "a\"b.txt" ? "a%22b.txt" : e.fileName;
        if (!e.fileName.empty()) disposition += "; filename=\"" + fileParam + "\"";
        want << "part " << i << "\n";
        want << "header Content-Disposition: " << disposition << "\n";
        if (!e.contentType.empty()) want << "header Content-Type: " << e.contentType << "\n";
        if (!nameParam.empty()) want << "param name=" << nameParam << "\n";
        if (!e.fileName.empty()) want << "param filename=" << fileParam << "\n";
        want << "length " << e.bytes.size() << "\n";
        want << "sha256 " << sha256Hex(e.bytes) << "\n";
        want << "defects 0\n";
    }
    want << "defects 0\nend\n";
    EXPECT_EQ(output, want.str());

    for (HttpPart* part : parts) part->release();
    for (Reader* reader : readers) reader->release();
}

}  // namespace

#include "net/http/HttpAction.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>
#include <string>
#include <vector>

#include "HttpTestServer.h"
#include "base/stream/ReaderMem.h"
#include "base/sysinfo/UniSysInfo.h"
#include "net/http/FilePart.h"
#include "net/http/HttpMultiPart.h"
#include "net/http/StringPart.h"
#include "testsupport/LogCapture.h"

namespace {

std::string sha256Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* kHex = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text += kHex[digest[i] >> 4];
        text += kHex[digest[i] & 15];
    }
    return text;
}

std::string value(const HttpResponse* response, const char* key) {
    return response->getValue(key).c_str();
}

class HttpActionLoopback : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = new HttpTestServer();
        ready_ = server_->start();
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!ready_) GTEST_SKIP() << "python3 test server did not start";
        server_->forgetLast();
    }

    static UrlList urls(const std::vector<std::string>& texts) {
        UrlList list;
        for (const std::string& text : texts) list.addText(text.c_str());
        return list;
    }
    static std::string url(const std::string& path) { return server_->url(path); }
    static std::string refusedUrl(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(refusedLoopbackPort()) + path;
    }

    static HttpTestServer* server_;
    static bool ready_;
};

HttpTestServer* HttpActionLoopback::server_ = nullptr;
bool HttpActionLoopback::ready_ = false;

TEST_F(HttpActionLoopback, FailsOverUntilAServerAnswersOk) {
    // A refused connection, then an HTTP error whose body claims success, then
    // the answer.
    HttpAction action(urls({refusedUrl("/ok"), url("/status?code=500"), url("/ok")}));
    HttpResponse* response = action.execute(3000);
    ASSERT_NE(response, nullptr);
    EXPECT_FALSE(response->isError());
    EXPECT_EQ(action.getCurrentIndex(), 2);
    EXPECT_EQ(value(response, "answer"), "42");  // "answer = 42 " trimmed
    EXPECT_EQ(response->getStatusCode(), 200);
    EXPECT_EQ(std::string(response->getUrl().c_str()), url("/ok"));
    EXPECT_EQ(response->getHeaderText().indexOf("HTTP/1.1 200 OK\r\n"), 0);
    EXPECT_TRUE(response->getHeaderText().endsWith("\r\n\r\n"));
}

TEST_F(HttpActionLoopback, NonNegativeStartIndexTriesOneUrl) {
    HttpAction action(urls({refusedUrl("/ok"), url("/status?code=500"), url("/ok")}));

    HttpResponse* refused = action.execute(3000, nullptr, 0);
    EXPECT_TRUE(refused->isError());
    EXPECT_EQ(value(refused, "res"), "ERR");
    EXPECT_EQ(value(refused, "errorDescription"), "Cannot connect to server ErrNo=111");
    EXPECT_EQ(action.getCurrentIndex(), 0);

    HttpResponse* serverError = action.execute(3000, nullptr, 1);
    EXPECT_TRUE(serverError->isError());
    EXPECT_EQ(value(serverError, "res"), "ERR");
    EXPECT_EQ(serverError->getStatusCode(), 500);
    EXPECT_EQ(action.getCurrentIndex(), 1);

    // Out of range starts at 0, and still tries one URL only.
    EXPECT_EQ(value(action.execute(3000, nullptr, 7), "errorDescription"),
              "Cannot connect to server ErrNo=111");
    EXPECT_EQ(action.getCurrentIndex(), 0);
}

TEST_F(HttpActionLoopback, ReplyIsJudgedByStatusAndResField) {
    const struct {
        const char* path;
        bool error;
    } kCases[] = {
        {"/ok", false},
        {"/status?code=200", false},
        {"/status?code=500", true},  // "res=OK" in an error reply is still an error
        {"/status?code=404", true},
        {"/res-err", true},
        {"/chunked", true},               // transfer coding not supported: refused, not misread
        {"/big-header", true},            // header beyond the bound
        {"/partial-header", true},        // closed before the header ended
        {"/short?size=10&send=4", true},  // body cut short of its length
        {"/echo", false},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        HttpAction action(urls({url(c.path)}));
        HttpResponse* response = action.execute(3000);
        EXPECT_EQ(response->isError(), c.error);
        if (c.error) {
            EXPECT_EQ(value(response, "res"), "ERR");
        }
    }
    HttpAction refused(urls({url("/res-err")}));
    EXPECT_EQ(value(refused.execute(3000), "errorDescription"), "refused here");
}

TEST_F(HttpActionLoopback, BodyLinesBecomeTrimmedFields) {
    HttpAction action(urls({url("/fields")}));
    HttpResponse* response = action.execute(3000);
    ASSERT_FALSE(response->isError());
    EXPECT_EQ(std::string(response->toString(true).c_str()), "res=OK  a=1  c=two words  ");
}

TEST_F(HttpActionLoopback, PostsAMultipartBodyThatPythonReceivesIntact) {
    std::string fileBytes;
    for (int i = 0; i < 70000; ++i) fileBytes += static_cast<char>((i * 7) % 256);
    const std::string note = "first line\r\nsecond line";
    Owned<ReaderMem> fileReader(
        new ReaderMem(fileBytes.data(), static_cast<long>(fileBytes.size())));
    Owned<FilePart> filePart(
        new FilePart(UniStr("a.txt"), fileReader.get(), "application/octet-stream"));
    Owned<StringPart> notePart(new StringPart(UniStr(note.c_str()), "text/plain"));
    Owned<HttpMultiPart> body(new HttpMultiPart(HttpMultiPart::KIND_FORM_DATA));
    ASSERT_TRUE(body->addPart(UniStr("note"), notePart.get()));
    ASSERT_TRUE(body->addPart(UniStr("log"), filePart.get()));
    // What the body must be, from its own pieces.
    const std::string expected = std::string("\r\n") + body->getPartHeader(0).c_str() + note +
                                 body->getPartHeader(1).c_str() + fileBytes +
                                 body->getClosing().c_str();
    ASSERT_EQ(static_cast<int64_t>(expected.size()), body->getLength());

    HttpAction action(urls({url("/upload")}));
    action.setBody(body.get());
    ASSERT_TRUE(action.hasBody());
    action.addParameter("user", "alice b", true);
    EXPECT_TRUE(action.addHeader("X-Trace: 7"));
    EXPECT_FALSE(action.addHeader("X-Bad: 1\r\nX-Injected: 2"));
    HttpResponse* response = action.execute(5000);
    ASSERT_FALSE(response->isError()) << response->toString(true).c_str();

    EXPECT_EQ(server_->lastBody(), expected);
    EXPECT_EQ(value(response, "length"), std::to_string(expected.size()));
    EXPECT_EQ(value(response, "sha256"), sha256Hex(expected));
    // Python's MIME parser finds both parts with their exact bytes.
    EXPECT_EQ(value(response, "multipart"), "yes");
    EXPECT_EQ(value(response, "part.note.sha256"), sha256Hex(note));
    EXPECT_EQ(value(response, "part.log.length"), std::to_string(fileBytes.size()));
    EXPECT_EQ(value(response, "part.log.sha256"), sha256Hex(fileBytes));
    EXPECT_EQ(value(response, "part.log.filename"), "a.txt");

    // Parameters go into the query of a POST as well.
    const std::string head = server_->lastHead();
    EXPECT_EQ(head.find("POST /upload?user=alice+b HTTP/1.0\r\n"), 0u) << head;
    EXPECT_NE(head.find(std::string("Content-Type: ") + body->getContentType().c_str() + "\n"),
              std::string::npos);
    EXPECT_NE(head.find("Content-Length: " + std::to_string(expected.size()) + "\n"),
              std::string::npos);
    EXPECT_NE(head.find("Accept-Charset: utf-8,ISO-8859-1;q=0.9\n"), std::string::npos);
    EXPECT_NE(head.find(std::string("User-Agent: Quenbit-HttpAction/1.5 (") +
                        UniSysInfo::getOSDescription().c_str() + ")\n"),
              std::string::npos);
    EXPECT_NE(head.find("Host: 127.0.0.1:" + std::to_string(server_->port()) + "\n"),
              std::string::npos);
    EXPECT_NE(head.find("X-Trace: 7\n"), std::string::npos);
    EXPECT_EQ(head.find("X-Injected"), std::string::npos);

    // The extra header went with that request only; without a body it is a GET.
    action.clearBody();
    action.setUrls(urls({url("/echo")}));
    EXPECT_FALSE(action.execute(3000)->isError());
    EXPECT_EQ(server_->lastHead().find("GET /echo?user=alice+b HTTP/1.0\r\n"), 0u);
    EXPECT_EQ(server_->lastHead().find("X-Trace"), std::string::npos);
}

TEST_F(HttpActionLoopback, BodyPartThatEndsEarlyIsNotSentShort) {
    // A reader that claims 100 bytes and delivers 10: the request must fail
    // rather than go out shorter than its Content-Length.
    class ShortReader : public Reader {
    public:
        long getSize() override { return 100; }
        int readBytes(void* buffer, int size) override {
            if (done_) return 0;
            done_ = true;
            const int n = size < 10 ? size : 10;
            std::memset(buffer, 'x', static_cast<size_t>(n));
            return n;
        }

    private:
        bool done_ = false;
    };
    Owned<ShortReader> reader(new ShortReader());
    Owned<FilePart> part(new FilePart(reader.get(), "text/plain"));
    HttpAction action(urls({url("/upload")}));
    action.setBody(part.get());
    HttpResponse* response = action.execute(3000);
    EXPECT_TRUE(response->isError());
    EXPECT_EQ(server_->lastBody(), "");  // the server never took a request
}

TEST_F(HttpActionLoopback, RawReplyBodyIsKeptAndBounded) {
    HttpAction action(urls({url("/file?size=3000")}));
    action.setParseReply(false);
    HttpResponse* response = action.execute(3000);
    EXPECT_EQ(response->getBody().length(), 3000);
    // A raw body gives no fields, so no "res" either: the caller judges the body.
    EXPECT_EQ(response->getFieldCount(), 0);

    action.setMaxReplyBodySize(2999);
    response = action.execute(3000);
    EXPECT_EQ(response->getBody().length(), 0);
    EXPECT_EQ(value(response, "res"), "ERR");

    // Without a Content-Length the bound applies while reading.
    action.setUrls(urls({url("/file-nolength?size=5000")}));
    action.setMaxReplyBodySize(4000);
    EXPECT_EQ(action.execute(3000)->getBody().length(), 0);
    action.setMaxReplyBodySize(5000);
    EXPECT_EQ(action.execute(3000)->getBody().length(), 5000);
}

TEST_F(HttpActionLoopback, ReceiveTimeOutFailsTheAttempt) {
    HttpAction action(urls({url("/silent"), url("/ok")}));
    HttpResponse* response = action.execute(300, nullptr, 0);
    EXPECT_TRUE(response->isError());
    // The next URL is tried with a negative start index.
    EXPECT_FALSE(action.execute(300)->isError());
    EXPECT_EQ(action.getCurrentIndex(), 1);
}

TEST_F(HttpActionLoopback, KeepAliveReusesOneConnectionPerServer) {
    HttpAction action(urls({url("/echo")}));
    ASSERT_TRUE(action.setKeepAlive());
    HttpResponse* first = action.execute(3000);
    ASSERT_FALSE(first->isError());
    const std::string firstPort = value(first, "port");
    const std::string head = server_->lastHead();
    EXPECT_EQ(head.find("GET /echo HTTP/1.1\r\n"), 0u) << head;
    EXPECT_NE(head.find("Keep-Alive: 300\n"), std::string::npos);
    EXPECT_NE(head.find("Connection: keep-alive\n"), std::string::npos);

    HttpResponse* second = action.execute(3000);
    ASSERT_FALSE(second->isError());
    EXPECT_EQ(value(second, "port"), firstPort);

    // After a failed reply the connection is not trusted any more.
    action.setUrls(urls({url("/status?code=503"), url("/echo")}));
    ASSERT_FALSE(action.execute(3000)->isError());
    EXPECT_NE(value(action.getResponse(), "port"), firstPort);
}

TEST_F(HttpActionLoopback, ParametersNeverReachLogsInTheClear) {
    const std::string refused = refusedUrl("");
    HttpAction action(urls({url("/echo?session=abc123"), refused + "/x?token=zz9"}));
    action.addParameter("user", "alice", true);
    action.addParameter("password", "s3cret", true);
    action.addRawParameter("opaqueSecret");
    EXPECT_EQ(std::string(action.describe().c_str()), "GET " + url("/echo?session=***") + ";" +
                                                          refused +
                                                          "/x?token=*** user=***&password=***&***");

    LogCapture log("dedizezuvozav.HttpAction", UniLogger::LEVEL_DEBUG);
    // The refused URL first, so that a failure is logged as well.
    action.setUrls(urls({refused + "/x?token=zz9", url("/echo?session=abc123")}));
    EXPECT_FALSE(action.execute(3000)->isError());
    EXPECT_TRUE(log.has("password=***"));
    EXPECT_TRUE(log.has("failed"));
    for (const char* secret : {"abc123", "zz9", "alice", "s3cret", "opaqueSecret"}) {
        EXPECT_FALSE(log.has(secret)) << secret;
    }
    // The server still got the parameters as the protocol defines.
    EXPECT_NE(server_->lastHead().find("session=abc123&user=alice&password=s3cret&opaqueSecret"),
              std::string::npos);
}

TEST_F(HttpActionLoopback, UrlsThatWouldSplitTheRequestAreSkipped) {
    HttpAction action(urls({url("/ok"), url("/ok")}));
    UrlList list;
    list.add(Url("http", "127.0.0.1", server_->port(), "/ok\r\nX-Injected: 1", nullptr));
    list.addText(url("/echo").c_str());
    action.setUrls(list);
    EXPECT_FALSE(action.execute(3000)->isError());
    EXPECT_EQ(action.getCurrentIndex(), 1);
    EXPECT_EQ(server_->lastHead().find("X-Injected"), std::string::npos);
}

TEST(HttpAction, EmptyListDoesNothing) {
    HttpAction action;
    EXPECT_EQ(action.execute(100), nullptr);
    EXPECT_EQ(std::string(action.describe().c_str()), "GET  ");
}

TEST(HttpResponse, FieldsTextAndCopies) {
    HttpResponse response;
    EXPECT_TRUE(response.isError());
    response.setValue("zeta", "last");
    response.setValue("alpha", "first");
    response.setResult(true);
    response.setValue("alpha", "again");
    EXPECT_FALSE(response.isError());
    EXPECT_EQ(std::string(response.toString(true).c_str()), "res=OK  alpha=again  zeta=last  ");
    EXPECT_EQ(std::string(response.toString(false).c_str()),
              "res=OK\r\nalpha=again\r\nzeta=last\r\n");

    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(response.copyValue("alpha", out, sizeof(out)), 6);
    EXPECT_EQ(std::string(out), "aga");
    EXPECT_EQ(response.copyValue("missing", out, sizeof(out)), 0);
    EXPECT_EQ(&response.getValue("missing"), &UniStr::EMPTY);

    HttpResponse copy(response);
    response.setError(42, "broken");
    EXPECT_FALSE(copy.isError());
    EXPECT_EQ(std::string(response.toString(true).c_str()),
              "res=ERR  alpha=again  errorDescription=broken  errorNumber=42  zeta=last  ");
    copy = response;
    EXPECT_EQ(copy.getValue("errorNumber"), "42");
    copy.setRawBody(true);
    copy.setBody(UniStr("raw"));
    EXPECT_EQ(std::string(copy.toString(true).c_str()), "raw");
}

}  // namespace

#include "net/http/HttpGet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HttpTestServer.h"
#include "base/sysinfo/UniSysInfo.h"
#include "net/http/HttpGetListener.h"

namespace {

// Records what a download delivers, in order; refuses at a chosen step.
class RecordingListener : public HttpGetListener {
public:
    enum Step { NONE, LENGTH, HEADER, DATA };
    explicit RecordingListener(Step refuse = NONE) : refuse_(refuse) {}

    bool onContentLength(HttpGet*, int length) override {
        events.push_back("length " + std::to_string(length));
        return refuse_ != LENGTH;
    }
    bool onHeader(HttpGet*, const UniStr& header) override {
        events.push_back("header");
        this->header.assign(header.c_str(), static_cast<size_t>(header.length()));
        return refuse_ != HEADER;
    }
    bool onData(HttpGet*, const char* data, int length) override {
        if (events.empty() || events.back() != "data") events.push_back("data");
        body.append(data, static_cast<size_t>(length));
        return refuse_ != DATA;
    }

    std::vector<std::string> events;
    std::string header;
    std::string body;

private:
    Step refuse_;
};

std::string fileBytes(size_t size) {
    std::string bytes;
    for (size_t i = 0; i < size; ++i) bytes += static_cast<char>(i % 251);
    return bytes;
}

class HttpGetLoopback : public ::testing::Test {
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
    }

    static int download(const std::string& path, RecordingListener* listener) {
        HttpGet get(Url(server_->url(path).c_str()), listener);
        return get.download(3000, nullptr);
    }

    static HttpTestServer* server_;
    static bool ready_;
};

HttpTestServer* HttpGetLoopback::server_ = nullptr;
bool HttpGetLoopback::ready_ = false;

TEST_F(HttpGetLoopback, StreamsTheBodyAfterLengthAndHeader) {
    Owned<RecordingListener> listener(new RecordingListener());
    EXPECT_EQ(download("/file?size=300000", listener.get()), 300000);
    EXPECT_EQ(listener->events, (std::vector<std::string>{"length 300000", "header", "data"}));
    EXPECT_EQ(listener->body, fileBytes(300000));
    EXPECT_EQ(listener->header.find("HTTP/1.1 200 OK\r\n"), 0u);
    EXPECT_EQ(listener->header.size() - listener->header.rfind("\r\n\r\n"), 4u);

    const std::string head = server_->lastHead();
    EXPECT_EQ(head.find("GET /file?size=300000 HTTP/1.0\r\n"), 0u) << head;
    EXPECT_NE(head.find(std::string("User-Agent: Quenbit-HttpGet/1.3 (") +
                        UniSysInfo::getOSDescription().c_str() + ")\n"),
              std::string::npos);
    EXPECT_NE(head.find("Host: 127.0.0.1:" + std::to_string(server_->port()) + "\n"),
              std::string::npos);
}

TEST_F(HttpGetLoopback, ResultCodes) {
    const struct {
        const char* path;
        int expected;
    } kCases[] = {
        {"/file-nolength?size=70000", 70000},  // read to the end of the connection
        {"/file?size=0", 0},
        {"/short?size=10&send=6", HttpGet::RESULT_LENGTH_MISMATCH},
        {"/partial-header", HttpGet::RESULT_READ_FAILED},  // never an empty success
        {"/chunked", HttpGet::RESULT_READ_FAILED},         // not misread as a body
        {"/big-header", HttpGet::RESULT_HEADER_TOO_LONG},
        // The status is the listener's to judge: the 404 page is the body.
        {"/missing", 10},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.path);
        Owned<RecordingListener> listener(new RecordingListener());
        EXPECT_EQ(download(c.path, listener.get()), c.expected);
        if (c.expected >= 0) {
            EXPECT_EQ(static_cast<int>(listener->body.size()), c.expected);
        }
    }
    // Without a listener the body is only counted.
    EXPECT_EQ(download("/file?size=1000", nullptr), 1000);
    // Nothing listens.
    HttpGet refused(
        Url(("http://127.0.0.1:" + std::to_string(refusedLoopbackPort()) + "/x").c_str()), nullptr);
    EXPECT_EQ(refused.download(1000, nullptr), HttpGet::RESULT_CONNECT_FAILED);
    // A URL that would split the request line is not sent.
    HttpGet injected(Url("http", "127.0.0.1", server_->port(), "/a b", nullptr), nullptr);
    EXPECT_EQ(injected.download(1000, nullptr), HttpGet::RESULT_WRITE_FAILED);
}

TEST_F(HttpGetLoopback, HeaderReachesTheListenerWholeThroughANul) {
    Owned<RecordingListener> listener(new RecordingListener());
    EXPECT_EQ(download("/nul-header", listener.get()), 2);
    EXPECT_EQ(listener->header,
              std::string("HTTP/1.0 200 OK\r\nX-Odd: a\0b\r\nContent-Length: 2\r\n\r\n", 50));
    EXPECT_EQ(listener->body, "ok");
}

TEST_F(HttpGetLoopback, ListenerCanStopAtEveryStep) {
    const struct {
        RecordingListener::Step step;
        std::vector<std::string> events;
    } kCases[] = {
        {RecordingListener::LENGTH, {"length 5000"}},
        {RecordingListener::HEADER, {"length 5000", "header"}},
        {RecordingListener::DATA, {"length 5000", "header", "data"}},
    };
    for (const auto& c : kCases) {
        Owned<RecordingListener> listener(new RecordingListener(c.step));
        EXPECT_EQ(download("/file?size=5000", listener.get()), HttpGet::RESULT_STOPPED);
        EXPECT_EQ(listener->events, c.events);
    }
    // A listener that wants only 2xx bodies refuses the rest by their header.
    class StatusChecking : public HttpGetListener {
    public:
        bool onHeader(HttpGet*, const UniStr& header) override {
            return header.startsWith("HTTP/1.1 2") || header.startsWith("HTTP/1.0 2");
        }
    };
    Owned<StatusChecking> checking(new StatusChecking());
    HttpGet missing(Url(server_->url("/missing").c_str()), checking.get());
    EXPECT_EQ(missing.download(3000, nullptr), HttpGet::RESULT_STOPPED);
}

TEST_F(HttpGetLoopback, ReceiveTimeOutIsAReadFailure) {
    HttpGet silent(Url(server_->url("/silent").c_str()), nullptr);
    EXPECT_EQ(silent.download(300, nullptr), HttpGet::RESULT_READ_FAILED);
}

}  // namespace

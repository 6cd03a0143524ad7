#pragma once

#include "base/object/ReferencedObject.h"
#include "base/text/UniStr.h"

class HttpGet;

// Receives what an HttpGet download brings, on the downloading thread: the
// announced length, the reply header, then the body piece by piece. Any
// operation answering false stops the download (result -6). Reference
// counted, count 1 at creation; the download holds one reference.
class HttpGetListener : public ReferencedObject {
public:
    ~HttpGetListener() override = default;

    // The reply's status line and header lines, up to and including the
    // terminating empty line. The status is not judged by the download: a
    // listener that wants only 2xx bodies refuses others here.
    virtual bool onHeader(HttpGet* /*get*/, const UniStr& /*header*/) { return true; }
    // The value of the reply's Content-Length line; called before onHeader and
    // only when the line is present.
    virtual bool onContentLength(HttpGet* /*get*/, int /*length*/) { return true; }
    // The next piece of the body; the bytes are valid during the call only.
    virtual bool onData(HttpGet* /*get*/, const char* /*data*/, int /*length*/) { return true; }
};

#pragma once

#include <memory>
#include <string>

namespace xmpp {

// A child element of a stanza that the layer understands (or keeps raw). The
// stanza holds its payloads by shared pointer; readers ask for a kind with
// Stanza::getPayload<T>().
class Payload {
public:
    virtual ~Payload() = default;
};

using PayloadRef = std::shared_ptr<Payload>;

// A child element kept as its XML text: one the layer has no type for when
// received, or XML that the sender writes itself (a publish-subscribe item's
// content). Text given for sending must be one well-formed element; the
// writer refuses anything else.
class RawXMLPayload : public Payload {
public:
    RawXMLPayload() = default;
    explicit RawXMLPayload(std::string xml) : rawXML_(std::move(xml)) {}
    const std::string& getRawXML() const { return rawXML_; }
    void setRawXML(const std::string& xml) { rawXML_ = xml; }

private:
    std::string rawXML_;
};

}  // namespace xmpp

#pragma once

#include "sdp/line/SDPField.h"

// m=<media> <port>[/<number of ports>] <proto> <fmt> ...
//
// The format list is kept as one text of tokens separated by single blanks.
// A line without a port (its second token is no port) reads as port "0".
//
// A port above 65535, a count below 1 or ports that run past 65535 make the
// line malformed: parse() reports false, the line keeps its text, getPort()
// answers -1 and no medium is set up from it (RFC 4566 5.14 gives the port a
// 16-bit range). The numbers are bounded digit by digit, so no run of digits
// can wrap into a port.
class SDPFieldM : public SDPField {
public:
    static constexpr int kMaxPort = 65535;

    explicit SDPFieldM(int mediaIndex);

    UniStr getValueText() const override;
    SDPField* clone() const override;
    bool parse(const UniStrAbstract& value) override;
    void copyFrom(SDPField* target) const override;

    virtual UniStr getMedia() const { return media_; }
    virtual UniStr getPortText() const { return portText_; }
    virtual UniStr getProtocol() const { return protocol_; }
    virtual UniStr getFormats() const { return formats_; }
    virtual void setMedia(const UniStrAbstract& text) { media_ = text; }
    virtual void setMedia(const char* text) { media_ = text; }
    virtual void setPortText(const UniStrAbstract& text) { portText_ = text; }
    virtual void setPortText(const char* text) { portText_ = text; }
    // False, changing nothing, for a port above 65535 or a count below 1;
    // else "port" or "port/count" (count above 1).
    virtual bool setPort(unsigned port, int count);
    virtual void setProtocol(const UniStrAbstract& text) { protocol_ = text; }
    virtual void setProtocol(const char* text) { protocol_ = text; }
    virtual void setFormats(const UniStrAbstract& text) { formats_ = text; }
    virtual void setFormats(const char* text) { formats_ = text; }
    // The number before the first "/": 0 for an empty text, -1 for one that
    // is no port (not all digits, or above 65535).
    virtual int getPort() const;
    // 1 without "/", else the number after it (-1 as for the port).
    virtual int getPortCount() const;
    // The port is 0 to 65535 and, with a count, the count is 1 or more and
    // the ports from the port on that it counts end at 65535 at the latest.
    bool hasPortInRange() const;
    virtual int getFormatCount() const;
    virtual UniStr getFirstFormat() const { return getFormat(0); }
    // The format token at index, or the empty text.
    virtual UniStr getFormat(int index) const;
    // A format token equal to the text, without regard to case.
    virtual bool hasFormat(const char* format) const;
    virtual bool hasFormat(const UniStrAbstract& format) const;

    // Appends the format unless hasFormat() is true for it.
    void addFormat(const UniStrAbstract& format);
    void addFormat(const char* format);
    // Removes every token equal to the text (without regard to case).
    void removeFormat(const UniStrAbstract& format);
    void removeFormat(const char* format);
    void clearFormats() { formats_.clear(); }

protected:
    ~SDPFieldM() override = default;

private:
    UniStr media_;
    UniStr portText_;
    UniStr protocol_;
    UniStr formats_;
};

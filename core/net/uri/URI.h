#pragma once

#include "base/text/UniStr.h"

// A sip, sips or h323 address ("callto:" taken as the default scheme) split
// into seven texts: scheme, user, password, host, port, parameters (the text
// after ";", items name or name=value separated by ";") and headers (the text
// after "?", items name=value separated by "&").
//
// The parse is lenient: it never refuses a text, it only splits it. User and
// password are kept escaped (RFC 3261 user and password characters; every other
// byte as "%" and two lower-case hex digits, an existing "%hh" kept); names and
// values given to the parameter and header operations are escaped with the
// paramchar and hname/hvalue characters. The host is kept as written.
//
// A plain value: copy it freely; not locked.
class URI {
public:
    URI() = default;
    // Parses text with the default scheme (see parse); null counts as empty.
    URI(const UniStrAbstract& text, const char* defaultScheme);
    URI(const char* text, const char* defaultScheme);
    URI(const URI& other) = default;
    URI& operator=(const URI& other) = default;
    ~URI() = default;

    // Splits text into the seven fields (always true):
    //  - a text beginning with "<" loses its first and its last character;
    //  - a text beginning with none of "sip:", "sips:", "h323:" (any case) gets
    //    the default scheme (with a ":" added when missing) in front, after a
    //    leading "callto:" is dropped;
    //  - headers are what follows the first "?", parameters what follows the
    //    first ";", both searched behind the first "@" when there is one;
    //  - the rest splits at ":" (empty pieces skipped) into scheme, host, port,
    //    or with "@" into scheme, user, password before it and host, port after.
    bool parse(const UniStrAbstract& text, const char* defaultScheme);

    // scheme ":" [user [":" password] "@"] host [":" port] [";" parameters]
    // ["?" headers]; "*" for the wildcard (scheme "*", no host). With unescape,
    // user and password are printed unescaped.
    UniStr toString(bool unescape = false) const;

    // The port's value when not 0; else sip 5060 (5061 with transport=tls),
    // sips 5061, h323 1719 (service=ls or rs) or 1720 (service=cs); else 0.
    int getPortOrDefault() const;
    // Scheme sips or transport=tls (any case).
    bool isSecure() const;
    // Scheme and host ignoring case, user, password and port text exactly;
    // parameters and headers are not compared.
    bool equals(const URI& other) const;
    bool operator==(const URI& other) const { return equals(other); }

    const UniStr& getScheme() const { return scheme_; }
    const UniStr& getUser() const { return user_; }          // escaped
    const UniStr& getPassword() const { return password_; }  // escaped
    const UniStr& getHost() const { return host_; }
    const UniStr& getPort() const { return port_; }  // text; empty when none
    const UniStr& getParameters() const { return parameters_; }
    const UniStr& getHeaders() const { return headers_; }

    void setScheme(const UniStrAbstract& scheme) { scheme_ = scheme; }
    void setHost(const UniStrAbstract& host) { host_ = host; }
    void setUser(const UniStrAbstract& user);          // escaped first
    void setPassword(const UniStrAbstract& password);  // escaped first
    // Decimal text; 0 empties the port.
    void setPort(int port);
    // Replace the whole field, unescaped.
    void setParameters(const UniStrAbstract& parameters) { parameters_ = parameters; }
    void setHeaders(const UniStrAbstract& headers) { headers_ = headers; }

    // Names (and added values) are escaped first; names match case-sensitively
    // and only as whole items.
    // The value, empty when absent or given without "=".
    UniStr getParameter(const char* name) const;
    bool hasParameter(const char* name) const;
    // Replaces an existing parameter of the name; "name" alone for an empty value.
    void addParameter(const char* name, const char* value);
    bool removeParameter(const char* name);
    UniStr getHeader(const char* name) const;
    bool hasHeader(const char* name) const;
    // Replaces an existing header of the name; always "name=value".
    void addHeader(const char* name, const char* value);
    bool removeHeader(const char* name);

    // Each "%" and the (up to) two characters behind it become one byte, their
    // value read as hex (a blank or "x" skipped, reading stopping at any other
    // non-hex character, 0 when nothing was read).
    static UniStr unescape(const UniStrAbstract& text);

private:
    UniStr scheme_;
    UniStr user_;
    UniStr password_;
    UniStr host_;
    UniStr port_;
    UniStr parameters_;
    UniStr headers_;
};

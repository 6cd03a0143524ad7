#include "net/auth/DigestAnswer.h"

#include "base/text/UniStrBuf.h"
#include "net/auth/MD5.h"

namespace digest_answer {

UniStr md5Hex(const UniStrAbstract& text) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, text.c_str(), static_cast<unsigned>(text.length()));
    unsigned char digest[MD5_DIGEST_LENGTH_BYTES];
    MD5Final(digest, &context);
    static const char* const kDigits = "0123456789abcdef";
    char hex[2 * MD5_DIGEST_LENGTH_BYTES + 1];
    for (int i = 0; i < MD5_DIGEST_LENGTH_BYTES; ++i) {
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 15];
    }
    hex[2 * MD5_DIGEST_LENGTH_BYTES] = '\0';
    return UniStr(hex);
}

UniStr response(const Fields& f) {
    const UniStr ha1 = md5Hex(f.user + ":" + f.realm + ":" + f.password);
    const UniStr ha2 = md5Hex(f.method + ":" + f.uri);
    if (f.qop.isEmpty()) return md5Hex(ha1 + ":" + f.nonce + ":" + ha2);
    return md5Hex(ha1 + ":" + f.nonce + ":" + f.nc + ":" + f.cnonce + ":" + f.qop + ":" + ha2);
}

UniStr credentials(const Fields& f) {
    const bool withQop = !f.qop.isEmpty();
    UniStrBuf out;
    appendQuoted(out, "response", response(f));
    if (withQop) {
        out.append(", ");
        appendToken(out, "nc", f.nc);
    }
    out.append(", ");
    appendQuoted(out, "username", f.user);
    out.append(", ");
    appendQuoted(out, "realm", f.realm);
    out.append(", ");
    appendQuoted(out, "nonce", f.nonce);
    out.append(", ");
    appendToken(out, "algorithm", f.algorithm);
    if (f.hasOpaque) {
        out.append(", ");
        appendQuoted(out, "opaque", f.opaque);
    }
    if (withQop) {
        out.append(", ");
        appendToken(out, "qop", f.qop);
        out.append(", ");
        appendQuoted(out, "cnonce", f.cnonce);
    }
    out.append(", ");
    appendQuoted(out, "uri", f.uri);
    return UniStr(out);
}

void appendQuoted(UniStrBuf& out, const char* name, const UniStrAbstract& value) {
    out.append(name);
    out.append("=\"");
    for (int i = 0; i < value.length(); ++i) {
        const char c = value.charAt(i);
        if (c == '"' || c == '\\') out.append('\\');
        out.append(c);
    }
    out.append('"');
}

void appendToken(UniStrBuf& out, const char* name, const UniStrAbstract& value) {
    out.append(name);
    out.append('=');
    out.append(value);
}

}  // namespace digest_answer

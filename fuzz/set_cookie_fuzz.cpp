// Fuzz target of the login cookie in a "getcookie" reply's header: the input
// is the header text.
// What must hold: a cookie is found only under a "Set-Cookie:" header that
// names CLIENT; a complete cookie has both a cookie and an expiry; the cookie
// and the expiry text are pieces of the input, never longer than it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "services/sso/SSOSetCookie.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    const std::string text = fuzz_support::asText(data, size);
    SSOSetCookie cookie;
    const bool found =
        SSOSetCookie::parse(UniStr(text.c_str(), static_cast<int>(text.size())), cookie);
    if (found) {
        FUZZ_CHECK(text.find(SSOSetCookie::HEADER) != std::string::npos);
        FUZZ_CHECK(text.find(SSOSetCookie::COOKIE_NAME) != std::string::npos);
    } else {
        FUZZ_CHECK(!cookie.hasCookie && !cookie.hasExpiry);
    }
    FUZZ_CHECK(!cookie.isComplete() || (cookie.hasCookie && cookie.hasExpiry));
    FUZZ_CHECK(static_cast<size_t>(cookie.cookie.length()) <= size);
    FUZZ_CHECK(static_cast<size_t>(cookie.expires.length()) <= size);
    if (!cookie.cookie.isEmpty()) {
        FUZZ_CHECK(text.find(cookie.cookie.c_str()) != std::string::npos);
    }
    if (!cookie.expires.isEmpty()) {
        FUZZ_CHECK(text.find(cookie.expires.c_str()) != std::string::npos);
    }
    return 0;
}

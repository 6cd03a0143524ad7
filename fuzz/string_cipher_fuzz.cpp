// Fuzz target of the string cipher's decryption: the input is any text
// handed to decrypt, under a fixed persistent key and under the session key.
// What must hold: a text of the wrong length or with a character that is no
// hexadecimal digit gives the empty text; whatever deciphers is a text (no
// zero byte) that enciphers and deciphers back to itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "services/secret/StringEncryption.h"

namespace {

constexpr size_t kMaxInput = 8 * 1024;

bool wellFormed(const std::string& text) {
    if (text.size() < 40 || (text.size() - 8) % 32 != 0) return false;
    return text.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    static SecretKey* key = [] {
        auto* fixed = new SecretKey();
        for (int i = 0; i < SecretKey::SIZE; ++i) fixed->data()[i] = static_cast<uint8_t>(i * 17);
        return fixed;
    }();
    const std::string text = fuzz_support::asText(data, size);
    const UniStr input(text.c_str(), static_cast<int>(text.size()));
    for (bool session : {false, true}) {
        const UniStr plain = session ? StringEncryption::decrypt(nullptr, input)
                                     : StringEncryption::decrypt(nullptr, *key, input);
        if (!wellFormed(std::string(input.view()))) FUZZ_CHECK(plain.isEmpty());
        FUZZ_CHECK(plain.view().find('\0') == std::string::npos);
        if (plain.isEmpty()) continue;
        const UniStr again = session ? StringEncryption::encrypt(nullptr, plain)
                                     : StringEncryption::encrypt(nullptr, *key, plain);
        FUZZ_CHECK(again.length() == StringEncryption::encryptedLength(plain.length()));
        const UniStr back = session ? StringEncryption::decrypt(nullptr, again)
                                    : StringEncryption::decrypt(nullptr, *key, again);
        FUZZ_CHECK(back.view() == plain.view());
    }
    return 0;
}

// The string cipher: the lengths and form of its texts, what it refuses, the
// session key's self-test, and openssl enc as the independent peer (its
// AES-128-CBC under our key and our counter's initialisation vector).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "base/logging/UniLogger.h"
#include "base/math/UniRand.h"
#include "services/secret/StringEncryption.h"
#include "testsupport/LogCapture.h"
#include "testsupport/OpensslTool.h"
#include "testsupport/ScratchFolder.h"

namespace {

SecretKey randomKey() {
    SecretKey key;
    UniRand::fillSecure(key.data(), SecretKey::SIZE);
    return key;
}

std::string hexOf(const uint8_t* bytes, int length) {
    std::string text;
    char pair[3];
    for (int i = 0; i < length; ++i) {
        std::snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(StringEncryption, LengthsAndForm) {
    const SecretKey key = randomKey();
    struct Case {
        std::string text;
        int length;
    } cases[] = {
        {"", 40},
        {"fourteen bytes", 40},   // its zero byte ends the block
        {"fifteen  bytes.", 72},  // padding adds a whole block
        {std::string(30, 'x'), 72},
        {std::string(31, 'x'), 104},
        {std::string(47, 'x'), 136},
        {"caf\xC3\xA9 \xE2\x82\xAC", 40},  // UTF-8 stays bytes
    };
    for (const Case& c : cases) {
        const UniStr encrypted = StringEncryption::encrypt(nullptr, key, UniStr(c.text.c_str()));
        EXPECT_EQ(encrypted.length(), c.length) << c.text;
        EXPECT_EQ(StringEncryption::encryptedLength(static_cast<int>(c.text.size())), c.length);
        EXPECT_EQ(encrypted.view().find_first_not_of("0123456789abcdef"), std::string::npos);
        EXPECT_EQ(StringEncryption::decrypt(nullptr, key, encrypted).view(), c.text) << c.text;
    }
}

TEST(StringEncryption, EachTextDiffersAndCapitalsDecipher) {
    const SecretKey key = randomKey();
    const UniStr a = StringEncryption::encrypt(nullptr, key, UniStr("same text"));
    const UniStr b = StringEncryption::encrypt(nullptr, key, UniStr("same text"));
    EXPECT_NE(a.view(), b.view());
    EXPECT_NE(a.view().substr(0, 8), b.view().substr(0, 8)) << "the counter moves on";
    const std::string capitals = upper(std::string(a.view()));
    EXPECT_EQ(StringEncryption::decrypt(nullptr, key, UniStr(capitals.c_str())).view(),
              "same text");
}

TEST(StringEncryption, RefusesMalformedTexts) {
    const SecretKey key = randomKey();
    const std::string good(StringEncryption::encrypt(nullptr, key, UniStr("secret")).view());
    ASSERT_EQ(good.size(), 40u);
    std::string badDigit = good;
    badDigit[20] = 'g';
    std::string badCounter = good;
    badCounter[3] = 'z';
    const std::string cases[] = {
        "",       good.substr(0, 39), good + "0", good.substr(0, 8),  // no block at all
        badDigit, badCounter,
    };
    for (const std::string& text : cases) {
        EXPECT_TRUE(StringEncryption::decrypt(nullptr, key, UniStr(text.c_str())).isEmpty())
            << text;
    }
    // Another key shows as bad padding (or, rarely, as other bytes).
    const UniStr other = StringEncryption::decrypt(nullptr, randomKey(), UniStr(good.c_str()));
    EXPECT_NE(other.view(), "secret");
}

TEST(StringEncryption, CheckedDecryptionTellsAFailureFromTheEmptyText) {
    UniStr out("left over");
    ASSERT_TRUE(StringEncryption::decryptChecked(
        nullptr, StringEncryption::encrypt(nullptr, UniStr("")), out));
    EXPECT_TRUE(out.isEmpty());
    ASSERT_TRUE(StringEncryption::decryptChecked(
        nullptr, StringEncryption::encrypt(nullptr, UniStr("pass word")), out));
    EXPECT_EQ(out.view(), "pass word");
    // Under another key (bad padding, or about once in 65536 other bytes
    // that end in the zero byte), cut short, not hexadecimal, empty.
    const std::string good(StringEncryption::encrypt(nullptr, UniStr("secret")).view());
    const std::string foreign(
        StringEncryption::encrypt(nullptr, randomKey(), UniStr("secret")).view());
    for (const std::string& text :
         {foreign, good.substr(0, 39), std::string("zz"), std::string()}) {
        out = UniStr("left over");
        EXPECT_FALSE(StringEncryption::decryptChecked(nullptr, UniStr(text.c_str()), out)) << text;
        EXPECT_TRUE(out.isEmpty());
    }
}

TEST(StringEncryption, SessionKeySelfTest) {
    CapturingLogger log;
    StringEncryption::initSessionKey(log.logger());
    EXPECT_TRUE(log.has("StringEncryption: Testing encryption..."));
    EXPECT_TRUE(log.has("StringEncryption: OK."));
    EXPECT_FALSE(log.has("FAILED"));
    const UniStr encrypted = StringEncryption::encrypt(nullptr, UniStr("session"));
    EXPECT_EQ(StringEncryption::decrypt(nullptr, encrypted).view(), "session");
    EXPECT_TRUE(StringEncryption::decrypt(nullptr, randomKey(), encrypted).view() != "session");
}

TEST(StringEncryption, InitialisationVectorOfTheCounter) {
    uint8_t iv[16];
    StringEncryption::ivOf(0x04030201u, iv);
    EXPECT_EQ(hexOf(iv, 16), "01020304040302010102030404030201");
}

// openssl enc deciphers our texts with our key and the counter's vector, and
// we decipher its output of a text followed by its zero byte.
TEST(StringEncryption, OpensslEncIsThePeer) {
    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    const SecretKey key = randomKey();
    const std::string keyHex = hexOf(key.data(), SecretKey::SIZE);

    const std::string text = "p\xC3\xA4ssword with spaces";
    const std::string ours(StringEncryption::encrypt(nullptr, key, UniStr(text.c_str())).view());
    const uint32_t counter = static_cast<uint32_t>(std::stoul(ours.substr(0, 8), nullptr, 16));
    uint8_t iv[16];
    StringEncryption::ivOf(counter, iv);
    std::string cipherBytes;
    for (size_t i = 8; i < ours.size(); i += 2) {
        cipherBytes += static_cast<char>(std::stoi(ours.substr(i, 2), nullptr, 16));
    }
    const std::string in = folder.write("ours.bin", cipherBytes);
    int rc = -1;
    const std::string plain = openssl_tool::run(
        "enc -d -aes-128-cbc -K " + keyHex + " -iv " + hexOf(iv, 16) + " -in " + in, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(plain, text + std::string(1, '\0'));

    const uint32_t theirs = 0x0badf00du;
    StringEncryption::ivOf(theirs, iv);
    const std::string source = folder.write("plain.bin", "openssl's text" + std::string(1, '\0'));
    const std::string out = folder / "theirs.bin";
    openssl_tool::run("enc -aes-128-cbc -K " + keyHex + " -iv " + hexOf(iv, 16) + " -in " + source +
                          " -out " + out,
                      &rc);
    ASSERT_EQ(rc, 0);
    const std::string bytes = test_files::readFile(out);
    ASSERT_EQ(bytes.size(), 16u);
    const std::string enciphered =
        "0badf00d" + hexOf(reinterpret_cast<const uint8_t*>(bytes.data()), 16);
    EXPECT_EQ(StringEncryption::decrypt(nullptr, key, UniStr(enciphered.c_str())).view(),
              "openssl's text");
}

}  // namespace

// Round trip against an independent JSON implementation: random documents
// written by nlohmann-json are read by our parser, printed and read back.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

using Json = nlohmann::json;

constexpr int kDocuments = 2000;  // each read in two forms
constexpr int kMaxDepth = 5;

class DocumentGenerator {
public:
    explicit DocumentGenerator(uint32_t seed) : rng_(seed) {}

    Json document() { return pick(2) == 0 ? object(0) : array(0); }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    void appendUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    // Valid UTF-8 with a bias towards the characters that need escaping.
    std::string text() {
        static const char kSpecial[] = "\"\\/\b\f\n\r\t\x01\x1f :,{}[] ";
        std::string s;
        const int length = pick(4) == 0 ? 0 : pick(12);
        for (int i = 0; i < length; ++i) {
            switch (pick(6)) {
                case 0:
                    s += kSpecial[pick(sizeof kSpecial - 1)];
                    break;
                case 1:
                    appendUtf8(s, static_cast<uint32_t>(pick(0x20)));
                    break;
                case 2:
                    appendUtf8(s, 0x80 + static_cast<uint32_t>(pick(0x800 - 0x80)));
                    break;
                case 3: {
                    uint32_t cp = 0x800 + static_cast<uint32_t>(pick(0x10000 - 0x800));
                    if (cp >= 0xD800 && cp <= 0xDFFF) cp = 0x20AC;
                    appendUtf8(s, cp);
                    break;
                }
                case 4:
                    appendUtf8(s, 0x10000 + static_cast<uint32_t>(pick(0x100000)));
                    break;
                default:
                    s += static_cast<char>('A' + pick(58));
                    break;
            }
        }
        return s;
    }

    Json number() {
        switch (pick(5)) {
            case 0:
                return Json(static_cast<int64_t>(pick(2000)) - 1000);
            case 1:
                return Json(static_cast<int64_t>(rng_()) << 32 | rng_());
            case 2:
                return Json(static_cast<uint64_t>(rng_()) << 32 | rng_() | (1ULL << 63));
            case 3:
                return Json(std::uniform_real_distribution<double>(-1e6, 1e6)(rng_));
            default: {
                const double mantissa = std::uniform_real_distribution<double>(-1, 1)(rng_);
                return Json(std::ldexp(mantissa, pick(2000) - 1000));
            }
        }
    }

    Json value(int depth) {
        const int kind = depth >= kMaxDepth ? pick(4) : pick(6);
        switch (kind) {
            case 0:
                return Json(nullptr);
            case 1:
                return Json(pick(2) == 0);
            case 2:
                return number();
            case 3:
                return Json(text());
            case 4:
                return object(depth + 1);
            default:
                return array(depth + 1);
        }
    }

    Json object(int depth) {
        Json o = Json::object();
        const int count = pick(7);
        for (int i = 0; i < count; ++i) o[text()] = value(depth);
        return o;
    }

    Json array(int depth) {
        Json a = Json::array();
        const int count = pick(7);
        for (int i = 0; i < count; ++i) a.push_back(value(depth));
        return a;
    }

    std::mt19937 rng_;
};

std::string printed(const JSON_abstract& value) {
    return std::string(value.toString().view());
}

// Compares our tree with nlohmann's value by value: strings through our
// unescaping, numbers through our readers, members in text order.
void expectSame(const JSON_abstract& ours, const Json& theirs, const std::string& where) {
    if (theirs.is_object()) {
        ASSERT_EQ(ours.getType(), JSON_abstract::TYPE_OBJECT) << where;
        const JSON_object& object = static_cast<const JSON_object&>(ours);
        ASSERT_EQ(object.getCount(), static_cast<int>(theirs.size())) << where;
        int i = 0;
        for (const auto& [key, child] : theirs.items()) {
            const JSON_member* member = object.getMemberAt(i++);
            ASSERT_NE(member, nullptr) << where;
            EXPECT_EQ(std::string(JSON_abstract::unescape(member->getName()).view()), key) << where;
            expectSame(*member->getValue(), child, where + "/" + key);
        }
        return;
    }
    if (theirs.is_array()) {
        ASSERT_EQ(ours.getType(), JSON_abstract::TYPE_ARRAY) << where;
        const JSON_array& array = static_cast<const JSON_array&>(ours);
        ASSERT_EQ(array.getCount(), static_cast<int>(theirs.size())) << where;
        for (int i = 0; i < array.getCount(); ++i) {
            const JSON_abstract* element = nullptr;
            for (const int type : {JSON_abstract::TYPE_OBJECT, JSON_abstract::TYPE_ARRAY,
                                   JSON_abstract::TYPE_PRIMITIVE}) {
                if (element == nullptr) element = array.getElement(i, type);
            }
            ASSERT_NE(element, nullptr) << where;
            expectSame(*element, theirs[static_cast<size_t>(i)], where + "/" + std::to_string(i));
        }
        return;
    }
    ASSERT_EQ(ours.getType(), JSON_abstract::TYPE_PRIMITIVE) << where;
    const JSON_primitive& primitive = static_cast<const JSON_primitive&>(ours);
    if (theirs.is_string()) {
        UniStr s;
        ASSERT_TRUE(primitive.getString(s)) << where;
        EXPECT_EQ(std::string(s.view()), theirs.get<std::string>()) << where;
    } else if (theirs.is_boolean()) {
        bool b = !theirs.get<bool>();
        ASSERT_TRUE(primitive.getBool(b)) << where;
        EXPECT_EQ(b, theirs.get<bool>()) << where;
    } else if (theirs.is_null()) {
        EXPECT_TRUE(primitive.isNull()) << where;
    } else if (theirs.is_number_unsigned()) {
        unsigned long long u = 0;
        ASSERT_TRUE(primitive.getUInt64(u)) << where;
        EXPECT_EQ(u, theirs.get<uint64_t>()) << where;
    } else if (theirs.is_number_integer()) {
        long long i = 0;
        ASSERT_TRUE(primitive.getInt64(i)) << where;
        EXPECT_EQ(i, theirs.get<int64_t>()) << where;
    } else {
        double d = 0;
        ASSERT_TRUE(primitive.getDouble(d)) << where;
        EXPECT_EQ(d, theirs.get<double>()) << where;
    }
}

std::unique_ptr<JSON_abstract> parsedContainer(const std::string& text, bool isObject) {
    std::unique_ptr<JSON_abstract> value;
    if (isObject) {
        value = std::make_unique<JSON_object>();
    } else {
        value = std::make_unique<JSON_array>();
    }
    if (!value->fromText(text.data(), static_cast<int>(text.size()))) value.reset();
    return value;
}

TEST(JsonRoundTrip, ReadsPrintsAndRereadsNlohmannDocuments) {
    DocumentGenerator generator(20240611u);
    for (int n = 0; n < kDocuments; ++n) {
        const Json document = generator.document();
        // Both the UTF-8 form and the all-ASCII form with \u escapes (surrogate
        // pairs for characters above 0xFFFF).
        for (const bool ascii : {false, true}) {
            const std::string source = document.dump(-1, ' ', ascii);
            SCOPED_TRACE(source);
            std::unique_ptr<JSON_abstract> ours = parsedContainer(source, document.is_object());
            ASSERT_NE(ours, nullptr);
            // Scalars keep their text and the printer is compact, like nlohmann's.
            const std::string out = printed(*ours);
            ASSERT_EQ(out, source);
            ASSERT_EQ(ours->getTextLength(), static_cast<int>(out.size()));
            EXPECT_EQ(Json::parse(out), document);
            expectSame(*ours, document, "");

            std::unique_ptr<JSON_abstract> again = parsedContainer(out, document.is_object());
            ASSERT_NE(again, nullptr);
            ASSERT_EQ(printed(*again), out);
        }
    }
}

// Builds our tree through the model's setters; false when a name cannot be
// kept faithfully (names are held in written form and compared without case,
// so a backslash, a case twin or surrounding blanks or quotes would change).
bool build(const Json& theirs, JSON_abstract*& out) {
    if (theirs.is_object()) {
        JSON_object* object = new JSON_object();
        out = object;
        for (const auto& [key, child] : theirs.items()) {
            const UniStr name(key.c_str());
            if (key.find('\\') != std::string::npos || key.find('\0') != std::string::npos ||
                JSON_member::unquote(name) != name || object->hasMember(name)) {
                return false;
            }
            JSON_abstract* value = nullptr;
            const bool ok = build(child, value);
            std::unique_ptr<JSON_abstract> owned(value);
            if (!ok) return false;
            object->set(name, *value);
        }
        return true;
    }
    if (theirs.is_array()) {
        JSON_array* array = new JSON_array();
        out = array;
        for (const Json& child : theirs) {
            JSON_abstract* value = nullptr;
            const bool ok = build(child, value);
            std::unique_ptr<JSON_abstract> owned(value);
            if (!ok) return false;
            array->add(*value);
        }
        return true;
    }
    JSON_primitive* primitive = nullptr;
    if (theirs.is_string()) {
        const std::string& s = theirs.get_ref<const std::string&>();
        UniStr text;
        text.assign(s.data(), static_cast<int>(s.size()));
        primitive = new JSON_primitive(text);
    } else if (theirs.is_number_unsigned()) {
        primitive = new JSON_primitive(static_cast<unsigned long long>(theirs.get<uint64_t>()));
    } else if (theirs.is_number_integer()) {
        primitive = new JSON_primitive(static_cast<long long>(theirs.get<int64_t>()));
    } else {
        primitive = new JSON_primitive();
        const std::string dumped = theirs.dump();
        EXPECT_TRUE(primitive->fromText(dumped.data(), static_cast<int>(dumped.size())));
    }
    out = primitive;
    return true;
}

TEST(JsonRoundTrip, BuiltTreesPrintTextThatNlohmannReadsBack) {
    DocumentGenerator generator(77u);
    int checked = 0;
    for (int n = 0; n < kDocuments; ++n) {
        const Json document = generator.document();
        JSON_abstract* raw = nullptr;
        const bool faithful = build(document, raw);
        std::unique_ptr<JSON_abstract> ours(raw);
        if (!faithful) continue;
        ++checked;
        const std::string out = printed(*ours);
        SCOPED_TRACE(out);
        ASSERT_EQ(ours->getTextLength(), static_cast<int>(out.size()));
        ASSERT_TRUE(Json::accept(out));
        EXPECT_EQ(Json::parse(out), document);
    }
    // Most documents have names that the model keeps as they are.
    EXPECT_GT(checked, kDocuments / 2);
}

// Names given by callers never break the printed text: quotes, control bytes
// and lone backslashes are escaped, valid escape sequences are kept.
TEST(JsonRoundTrip, CallerNamesPrintAsValidJson) {
    const char* names[] = {"a\"b",  "\"",  "x\"",   "tab\there", "\x01\x1f",
                           "end\\", "\\q", "q\\\"", "\\u12"};
    for (const char* name : names) {
        JSON_object object;
        object.set(UniStr(name), JSON_primitive(1));
        const std::string out = printed(object);
        SCOPED_TRACE(out);
        ASSERT_TRUE(Json::accept(out));
        EXPECT_EQ(object.getTextLength(), static_cast<int>(out.size()));
        JSON_object again;
        ASSERT_TRUE(again.fromString(UniStr(out.c_str())));
        EXPECT_EQ(printed(again), out);
    }
}

}  // namespace

#include "base/text/UniHeader.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/text/UniHeaderField.h"

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

Params paramsOf(const UniHeaderField& field) {
    Params params;
    for (int i = 0; i < field.getParamCount(); ++i) {
        params.emplace_back(field.getParamNameAt(i).c_str(), field.getParamValueAt(i).c_str());
    }
    return params;
}

// A field kind with a full and a compact name, as the protocol's field
// classes have, that records its hook calls.
class NamedField : public UniHeaderField {
public:
    explicit NamedField(int type, bool acceptValues = true)
        : UniHeaderField(type), acceptValues_(acceptValues) {}

    UniStr getName(bool compact) const override {
        if (compact) return type_ == kVia ? "v" : "f";
        return type_ == kVia ? "Via" : "From";
    }
    bool parseValue(const UniStrAbstract& valueText) override {
        parsedValues.emplace_back(valueText.c_str());
        return acceptValues_;
    }
    bool onParamChanged(const UniStrAbstract& name, const UniStrAbstract& value) override {
        paramChanges.emplace_back(name.c_str(), value.c_str());
        return acceptValues_;
    }

    static constexpr int kVia = 1;
    static constexpr int kFrom = 2;

    std::vector<std::string> parsedValues;
    Params paramChanges;

private:
    bool acceptValues_;
};

// Holds one reference of a field for one test.
template <typename Field>
struct Held {
    Field* field;
    explicit Held(Field* f) : field(f) {}
    ~Held() { field->release(); }
    Field* operator->() const { return field; }
    Field& operator*() const { return *field; }
};

// --- field text parsing ------------------------------------------------------------

struct ParseCase {
    const char* text;
    const char* value;
    Params params;
    const char* paramsText;
};

class UniHeaderFieldParse : public testing::TestWithParam<ParseCase> {};

TEST_P(UniHeaderFieldParse, SplitsValueAndParameters) {
    const ParseCase& c = GetParam();
    Held<UniHeaderField> field(new UniHeaderField(7));
    EXPECT_TRUE(field->parseText(UniStr(c.text)));
    EXPECT_EQ(field->getValue(), c.value);
    EXPECT_EQ(paramsOf(*field), c.params);
    EXPECT_EQ(field->getParamsText(), c.paramsText);
    EXPECT_EQ(UniHeaderField::extractValue(UniStr(c.text)), c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UniHeaderFieldParse,
    testing::Values(
        ParseCase{"a;b;c=1", "a", {{"b", ""}, {"c", "1"}}, ";b;c=1"},
        ParseCase{"x; n = v", "x", {{"n", "v"}}, ";n=v"}, ParseCase{"x;;", "x", {}, ""},
        ParseCase{"x; ", "x", {{" ", ""}}, "; "}, ParseCase{";;", "", {}, ""},
        ParseCase{"", "", {}, ""}, ParseCase{"x;a=;b", "x", {{"a", ""}, {"b", ""}}, ";a;b"},
        ParseCase{"x;a=1;b=2;a=3", "x", {{"a", "3"}, {"b", "2"}}, ";a=3;b=2"},
        ParseCase{"x;=v", "x", {{"", "v"}}, ""},
        ParseCase{"x;k=a=b", "x", {{"k", "a=b"}}, ";k=a=b"},
        ParseCase{"x;\tt = v\t", "x", {{"\tt", "v\t"}}, ";\tt=v\t"},  // spaces only
        // An angle-bracketed address keeps its ';' (and ',') in the value.
        ParseCase{"<sip:host;transport=tcp>;tag=12",
                  "<sip:host;transport=tcp>",
                  {{"tag", "12"}},
                  ";tag=12"},
        ParseCase{"sip:host;transport=tcp", "sip:host", {{"transport", "tcp"}}, ";transport=tcp"},
        ParseCase{"<sip:a,b@h;x=1;lr>;tag=1", "<sip:a,b@h;x=1;lr>", {{"tag", "1"}}, ";tag=1"},
        ParseCase{"Bob <sip:bob@h;lr>;tag=9", "Bob <sip:bob@h;lr>", {{"tag", "9"}}, ";tag=9"},
        // An unclosed '<' keeps every later piece in the value.
        ParseCase{"<sip:a;lr;tag=1", "<sip:a;lr;tag=1", {}, ""},
        // Quoted strings: a ';', '<' or '>' inside quotes neither cuts nor opens.
        ParseCase{"\"Bob; Jr\" <sip:bob@h;lr>;tag=9",
                  "\"Bob; Jr\" <sip:bob@h;lr>",
                  {{"tag", "9"}},
                  ";tag=9"},
        ParseCase{"\"a>b\" <sip:x;lr>;tag=2", "\"a>b\" <sip:x;lr>", {{"tag", "2"}}, ";tag=2"},
        ParseCase{"x;reason=\"a;b=c\";q=1",
                  "x",
                  {{"reason", "\"a;b=c\""}, {"q", "1"}},
                  ";reason=\"a;b=c\";q=1"},
        ParseCase{"x;t=\"say \\\"hi;\\\"\"",
                  "x",
                  {{"t", "\"say \\\"hi;\\\"\""}},
                  ";t=\"say \\\"hi;\\\"\""}));

TEST(UniHeaderField, SplitFieldTextGivesBothParts) {
    const UniStr text("<sip:host;transport=tcp>;tag=12;lr");
    EXPECT_EQ(UniHeaderField::splitFieldText(text, true), "<sip:host;transport=tcp>");
    EXPECT_EQ(UniHeaderField::splitFieldText(text, false), "tag=12;lr");
    EXPECT_EQ(UniHeaderField::extractParams(UniStr(";a;;b;")), "b");
    EXPECT_EQ(UniHeaderField::extractValue(UniStr(";a;;b;")), "a");
}

TEST(UniHeaderField, TextOfABaseField) {
    Held<UniHeaderField> field(new UniHeaderField(3));
    EXPECT_TRUE(field->setValueText(UniStr("v")));
    EXPECT_EQ(field->getName(false), "?");
    EXPECT_EQ(field->getText(false), "?: v");
    EXPECT_EQ(field->getType(), 3);

    field->setParam("tag", UniStr("12"));
    field->setParam("lr", UniStr(""));
    EXPECT_TRUE(field->setValueText(UniStr("x")));
    EXPECT_EQ(field->getValueWithParams(), "x;tag=12;lr");
    EXPECT_EQ(field->getText(true), "?: x;tag=12;lr");
}

TEST(UniHeaderField, SetValueTextStoresTheTextUnsplit) {
    Held<NamedField> field(new NamedField(NamedField::kVia));
    EXPECT_TRUE(field->setValueText(UniStr("a;b=1")));
    EXPECT_EQ(field->getValue(), "a;b=1");
    EXPECT_EQ(field->getParamCount(), 0);
    EXPECT_EQ(field->parsedValues, (std::vector<std::string>{"a;b=1"}));
}

TEST(UniHeaderField, ParseTextAnswersWhatParseValueAnswers) {
    Held<NamedField> refusing(new NamedField(NamedField::kFrom, false));
    EXPECT_FALSE(refusing->parseText(UniStr("<sip:a;lr>;tag=1")));
    EXPECT_EQ(refusing->parsedValues, (std::vector<std::string>{"<sip:a;lr>"}));
    EXPECT_EQ(refusing->getParam("tag"), "1");  // parameters are stored nonetheless
}

TEST(UniHeaderField, ParseTextKeepsEarlierParameters) {
    Held<UniHeaderField> field(new UniHeaderField(1));
    field->setParam("keep", UniStr("1"));
    field->setParam("tag", UniStr("old"));
    EXPECT_TRUE(field->parseText(UniStr("v;tag=new;extra")));
    EXPECT_EQ(paramsOf(*field), (Params{{"keep", "1"}, {"tag", "new"}, {"extra", ""}}));
}

TEST(UniHeaderField, ParametersKeepTheirPlaceAndCallTheHook) {
    Held<NamedField> field(new NamedField(NamedField::kVia));
    field->setParam("a", UniStr("1"));
    field->setParam("b", UniStr("2"));
    field->setParam("a", UniStr("3"));
    EXPECT_EQ(paramsOf(*field), (Params{{"a", "3"}, {"b", "2"}}));
    EXPECT_EQ(field->findParam("b"), 1);
    EXPECT_EQ(field->findParam("B"), -1);  // names are case-sensitive
    EXPECT_EQ(field->getParam("missing"), "");
    EXPECT_FALSE(field->setParam(nullptr, UniStr("x")));

    field->paramChanges.clear();
    EXPECT_FALSE(field->removeParam("missing"));
    EXPECT_TRUE(field->paramChanges.empty());
    EXPECT_TRUE(field->removeParam("a"));
    EXPECT_EQ(field->paramChanges, (Params{{"a", ""}}));
    EXPECT_EQ(paramsOf(*field), (Params{{"b", "2"}}));

    // removeParam answers true whatever the hook says.
    Held<NamedField> refusing(new NamedField(NamedField::kVia, false));
    EXPECT_FALSE(refusing->setParam("p", UniStr("1")));
    EXPECT_EQ(refusing->getParam("p"), "1");
    EXPECT_TRUE(refusing->removeParam("p"));

    field->clearParams();
    EXPECT_EQ(field->getParamCount(), 0);
}

TEST(UniHeaderField, CloneAndCopyToCopyEverythingWithoutHooks) {
    Held<NamedField> source(new NamedField(NamedField::kVia));
    source->parseText(UniStr("SIP/2.0/UDP h;branch=z9;rport"));
    Held<UniHeaderField> copy(source->clone());
    EXPECT_EQ(copy->getRefCount(), 1);
    EXPECT_EQ(copy->getType(), NamedField::kVia);
    EXPECT_EQ(copy->getValueWithParams(), "SIP/2.0/UDP h;branch=z9;rport");

    Held<NamedField> target(new NamedField(NamedField::kFrom));
    target->setParam("stale", UniStr("1"));
    target->paramChanges.clear();
    source->copyTo(target.field);
    EXPECT_EQ(target->getType(), NamedField::kVia);
    EXPECT_EQ(paramsOf(*target), (Params{{"branch", "z9"}, {"rport", ""}}));
    EXPECT_TRUE(target->paramChanges.empty());
    EXPECT_TRUE(target->parsedValues.empty());
}

TEST(UniHeaderField, OversizedTextIsRefused) {
    Held<UniHeaderField> field(new UniHeaderField(1));
    field->setValueText(UniStr("before"));
    std::string huge = "v;";
    huge.append(UniHeaderField::kMaxFieldTextLength, 'a');
    EXPECT_FALSE(field->parseText(UniStr(huge.c_str())));
    EXPECT_EQ(field->getValue(), "before");
    EXPECT_EQ(field->getParamCount(), 0);
}

TEST(UniHeaderField, ParameterFloodIsCutAtTheLimit) {
    Held<UniHeaderField> field(new UniHeaderField(1));
    std::string text = "v";
    for (int i = 0; i < UniHeaderField::kMaxParsedParams + 10; ++i) {
        text += ";p" + std::to_string(i) + "=" + std::to_string(i);
    }
    EXPECT_FALSE(field->parseText(UniStr(text.c_str())));
    EXPECT_EQ(field->getValue(), "v");
    EXPECT_EQ(field->getParamCount(), UniHeaderField::kMaxParsedParams);
    EXPECT_EQ(field->getParam("p0"), "0");

    // Repeating names is no flood: they replace each other.
    Held<UniHeaderField> repeated(new UniHeaderField(1));
    std::string same = "v";
    for (int i = 0; i < 500; ++i) same += ";p=" + std::to_string(i);
    EXPECT_TRUE(repeated->parseText(UniStr(same.c_str())));
    EXPECT_EQ(paramsOf(*repeated), (Params{{"p", "499"}}));
}

// --- header ------------------------------------------------------------------------------

// Exposes the field list's capacity.
class InspectableHeader : public UniHeader {
public:
    using UniHeader::getFieldCapacity;
};

struct HeaderRef {
    InspectableHeader* header = new InspectableHeader();
    ~HeaderRef() { header->release(); }
    InspectableHeader* operator->() const { return header; }
};

UniHeaderField* makeField(int type, const char* text) {
    NamedField* field = new NamedField(type);
    field->parseText(UniStr(text));
    return field;
}

// Adds a new field, leaving the header with the only reference.
UniHeaderField* addNew(HeaderRef& header, int type, const char* text) {
    UniHeaderField* field = makeField(type, text);
    EXPECT_TRUE(header->addField(field));
    field->release();
    return field;
}

TEST(UniHeader, PrintsOneLinePerFieldInOrder) {
    HeaderRef header;
    EXPECT_EQ(header->toString(false), "");
    addNew(header, NamedField::kVia, "SIP/2.0/UDP h;branch=z9");
    addNew(header, NamedField::kFrom, "<sip:a@h>;tag=1");
    EXPECT_EQ(header->toString(false), "Via: SIP/2.0/UDP h;branch=z9\r\nFrom: <sip:a@h>;tag=1\r\n");
    EXPECT_EQ(header->toString(true), "v: SIP/2.0/UDP h;branch=z9\r\nf: <sip:a@h>;tag=1\r\n");
}

TEST(UniHeader, InsertFieldAcceptsIndexesZeroToCount) {
    HeaderRef header;
    addNew(header, NamedField::kFrom, "a");
    addNew(header, NamedField::kFrom, "c");
    Held<UniHeaderField> b(makeField(NamedField::kFrom, "b"));
    Held<UniHeaderField> d(makeField(NamedField::kFrom, "d"));
    Held<UniHeaderField> z(makeField(NamedField::kFrom, "z"));
    EXPECT_TRUE(header->insertField(1, b.field));
    EXPECT_TRUE(header->insertField(3, d.field));  // count: appends
    EXPECT_FALSE(header->insertField(5, z.field));
    EXPECT_FALSE(header->insertField(-1, z.field));
    EXPECT_FALSE(header->insertField(0, nullptr));
    EXPECT_FALSE(header->addField(nullptr));
    EXPECT_EQ(z->getRefCount(), 1);
    EXPECT_EQ(b->getRefCount(), 2);
    EXPECT_EQ(header->toString(false), "From: a\r\nFrom: b\r\nFrom: c\r\nFrom: d\r\n");
}

TEST(UniHeader, ThirtyThirdFieldDoublesTheCapacity) {
    HeaderRef header;
    EXPECT_EQ(header->getFieldCapacity(), 32);
    for (int i = 0; i < 33; ++i) addNew(header, 1, std::to_string(i).c_str());
    EXPECT_EQ(header->getFieldCapacity(), 64);
    ASSERT_EQ(header->getFieldCount(), 33);
    for (int i = 0; i < 33; ++i) {
        UniHeaderField* field = header->getFieldAt(i);
        EXPECT_EQ(field->getValue(), std::to_string(i).c_str());
        field->release();
    }
}

TEST(UniHeader, LookupsByKindAndIndex) {
    HeaderRef header;
    UniHeaderField* via1 = addNew(header, NamedField::kVia, "v1");
    addNew(header, NamedField::kFrom, "f");
    UniHeaderField* via2 = addNew(header, NamedField::kVia, "v2");

    EXPECT_EQ(header->indexOfType(NamedField::kVia, 0), 0);
    EXPECT_EQ(header->indexOfType(NamedField::kVia, 1), 2);
    EXPECT_EQ(header->indexOfType(NamedField::kVia, -5), 0);
    EXPECT_EQ(header->indexOfType(NamedField::kVia, 3), -1);
    EXPECT_EQ(header->indexOfType(9, 0), -1);
    EXPECT_TRUE(header->hasFieldType(NamedField::kFrom));
    EXPECT_FALSE(header->hasFieldType(9));
    EXPECT_EQ(header->countFieldsOfType(NamedField::kVia), 2);

    UniHeaderField* found = header->getFieldByType(NamedField::kVia, 1);
    EXPECT_EQ(found, via2);
    EXPECT_EQ(via2->getRefCount(), 2);
    found->release();
    EXPECT_EQ(header->getFieldByType(9, 0), nullptr);
    EXPECT_EQ(header->getFieldAt(3), nullptr);
    EXPECT_EQ(header->getFieldAt(-1), nullptr);

    UniHeader::Fields* all = header->getFieldsByType(0);
    ASSERT_EQ(all->size(), 3);
    for (void* entry : *all) static_cast<UniHeaderField*>(entry)->release();
    delete all;
    UniHeader::Fields* vias = header->getFieldsByType(NamedField::kVia);
    ASSERT_EQ(vias->size(), 2);
    EXPECT_EQ(vias->get(0), via1);
    EXPECT_EQ(vias->get(1), via2);
    EXPECT_EQ(via1->getRefCount(), 2);
    for (void* entry : *vias) static_cast<UniHeaderField*>(entry)->release();
    delete vias;
    UniHeader::Fields* none = header->getFieldsByType(9);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->size(), 0);
    delete none;
}

TEST(UniHeader, RemovingTakesOnlyTheFirstMatch) {
    HeaderRef header;
    addNew(header, NamedField::kVia, "v1");
    UniHeaderField* from = addNew(header, NamedField::kFrom, "f");
    addNew(header, NamedField::kVia, "v2");
    addNew(header, NamedField::kVia, "v3");

    EXPECT_TRUE(header->removeFieldByType(NamedField::kVia, 1));
    EXPECT_EQ(header->toString(false), "Via: v1\r\nFrom: f\r\nVia: v3\r\n");
    EXPECT_FALSE(header->removeFieldByType(9, 0));

    Held<UniHeaderField> stranger(makeField(NamedField::kFrom, "f"));
    EXPECT_FALSE(header->removeField(stranger.field));
    EXPECT_EQ(stranger->getRefCount(), 1);
    EXPECT_FALSE(header->removeField(nullptr));

    from->addRef();  // kept by another holder
    EXPECT_TRUE(header->removeField(from));
    EXPECT_EQ(from->getRefCount(), 1);
    EXPECT_EQ(from->getValue(), "f");
    from->release();
    EXPECT_EQ(header->toString(false), "Via: v1\r\nVia: v3\r\n");
}

// Adopting takes over the caller's references in order; removing by kind in
// one pass takes every match and leaves the rest in order.
TEST(UniHeader, AdoptsInOrderAndRemovesEveryFieldOfAKind) {
    HeaderRef header;
    addNew(header, NamedField::kVia, "v0");
    UniHeaderField* adopted[] = {makeField(NamedField::kFrom, "f1"), nullptr,
                                 makeField(NamedField::kVia, "v2"),
                                 makeField(NamedField::kVia, "v3")};
    EXPECT_EQ(header->adoptFields(adopted, 4), 3);
    EXPECT_EQ(adopted[0]->getRefCount(), 1);
    EXPECT_EQ(header->toString(false), "Via: v0\r\nFrom: f1\r\nVia: v2\r\nVia: v3\r\n");
    Held<UniHeaderField> kept(adopted[2]);
    kept.field->addRef();
    EXPECT_EQ(header->removeFieldsOfType(NamedField::kVia), 3);
    EXPECT_EQ(kept->getRefCount(), 1);
    EXPECT_EQ(header->removeFieldsOfType(NamedField::kVia), 0);
    EXPECT_EQ(header->toString(false), "From: f1\r\n");
}

TEST(UniHeader, FieldSharedByTwoHeaders) {
    HeaderRef first;
    HeaderRef second;
    UniHeaderField* shared = addNew(first, NamedField::kFrom, "shared");
    EXPECT_TRUE(second->addField(shared));
    EXPECT_EQ(shared->getRefCount(), 2);
    EXPECT_TRUE(first->removeField(shared));
    EXPECT_EQ(second->toString(false), "From: shared\r\n");
}

TEST(UniHeaderThreads, ReadersKeepFieldsAliveWhileWritersRemove) {
    HeaderRef header;
    constexpr int kRounds = 300;
    std::atomic<bool> done{false};
    std::atomic<bool> failed{false};
    std::thread writer([&] {
        for (int i = 0; i < kRounds; ++i) {
            addNew(header, NamedField::kVia, "via");
            addNew(header, NamedField::kFrom, "from");
            header->removeFieldByType(NamedField::kVia, 0);
            header->removeFieldByType(NamedField::kFrom, 0);
        }
        done = true;
    });
    std::thread reader([&] {
        while (!done) {
            UniHeaderField* field = header->getFieldByType(NamedField::kVia, 0);
            if (field) {
                if (field->getValue() != "via") failed = true;
                field->release();
            }
            UniHeaderField* first = header->getFieldAt(0);
            if (first) first->release();
            const UniStr text = header->toString(false);
            if (!text.isEmpty() && !text.endsWith("\r\n")) failed = true;
        }
    });
    writer.join();
    reader.join();
    EXPECT_FALSE(failed.load());
    EXPECT_EQ(header->getFieldCount(), 0);
}

}  // namespace

#include "api/tables/CoreTableHandler.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/commands/ParamReader.h"
#include "api/tables/TableHost.h"
#include "api/tables/UniRecordExtended.h"
#include "base/container/UniTable.h"
#include "base/logging/UniLogger.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_member.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

// The sorted copy of the ordered path: a table of wrappers, released whole.
// Its records go from the back: the table's own release takes them from the
// front, moving the rest each time, which costs quadratic time on tens of
// thousands of wrappers.
class OrderTable : public UniTableINT64_T {
protected:
    ~OrderTable() override {
        lock();
        Records& list = records();
        for (int i = list.size() - 1; i >= 0; --i) list.get(i)->release();
        list.clear();
        unlock();
    }
};

// Appends an empty object to the answer and fills it in place (one copy of
// the record's form fewer than filling a local object and appending it).
template <typename Fill>
void appendForm(JSON_array& out, Fill&& fill) {
    out.add(JSON_object());
    bool isObject = false;
    JSON_object* slot = out.getObject(out.getCount() - 1, &isObject);
    if (isObject && slot != nullptr) fill(*slot);
}

char foldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// needle is already folded.
bool containsFolded(std::string_view haystack, std::string_view needle) {
    if (needle.empty()) return true;
    if (haystack.size() < needle.size()) return false;
    const size_t last = haystack.size() - needle.size();
    for (size_t i = 0; i <= last; ++i) {
        size_t j = 0;
        while (j < needle.size() && foldAscii(haystack[i + j]) == needle[j]) ++j;
        if (j == needle.size()) return true;
    }
    return false;
}

// A name with one pair of surrounding double quotes removed, when it has
// at least minLength bytes.
std::string_view withoutQuotes(std::string_view name, size_t minLength) {
    if (name.size() >= minLength && name.size() >= 2 && name.front() == '"' && name.back() == '"')
        return name.substr(1, name.size() - 2);
    return name;
}

// An element of a name list as text: a string unquoted and unescaped, any
// other value as its JSON text.
UniStr elementText(const JSON_array& array, int index) {
    bool isString = false;
    UniStr text = array.getString(index, &isString);
    if (isString) return text;
    const JSON_abstract* element = array.getElement(index, JSON_abstract::TYPE_ANY);
    return element != nullptr ? element->toString() : UniStr();
}

// What the list query's parameters say, once read.
struct QueryPlan {
    int64_t start = -1;
    int64_t limit = -1;
    bool ordered = false;
    bool descending = false;
    UniStrList orderFields;
    std::vector<std::pair<UniStr, UniStr>> conditions;
    bool searching = false;
    std::string needle;  // folded
    bool searchAllFields = true;
    std::vector<UniStr> searchFields;
    std::vector<UniStr> invalid;
};

enum class IntRead { ABSENT, GIVEN, NOT_INTEGER };

// An integer member: a JSON number (a quoted number is not one).
IntRead readInteger(const JSON_object& params, const char* name, int64_t& value,
                    const JSON_abstract*& found) {
    found = params.getMember(UniStr(name));
    if (found == nullptr) return IntRead::ABSENT;
    if (found->getType() != JSON_abstract::TYPE_PRIMITIVE) return IntRead::NOT_INTEGER;
    const auto* primitive = static_cast<const JSON_primitive*>(found);
    long long read = 0;
    if (primitive->isString() || !primitive->isNumber() || !primitive->getInt64(read))
        return IntRead::NOT_INTEGER;
    value = read;
    return IntRead::GIVEN;
}

// The member of that name when it is an object (an array): the JSON model
// answers a shared empty one for a missing member, which must count as absent.
const JSON_object* objectMember(const JSON_object& object, const char* name) {
    bool found = false;
    const JSON_object* member = object.getObject(UniStr(name), &found);
    return found ? member : nullptr;
}

const JSON_array* arrayMember(const JSON_object& object, const char* name) {
    bool found = false;
    const JSON_array* member = object.getArray(UniStr(name), &found);
    return found ? member : nullptr;
}

}  // namespace

void setTableMember(JSON_object& object, const char* name, const JSON_abstract& value) {
    object.set(UniStr(name), value);
}

CoreTableHandler::CoreTableHandler(TableChannel& channel, TableCore& core)
    : channel_(channel), core_(core), logger_(UniLogger::getLogger(LOGGER_NAME)) {}

UniStrList CoreTableHandler::mapFieldNames(const UniStrList& names) {
    UniStrList kept;
    UniRecord* sample = newSampleRecord();
    if (sample == nullptr) return kept;
    for (int i = 0; i < names.size(); ++i) {
        const std::string_view name = withoutQuotes(names.get(i).view(), 1);
        const UniStr field(name.data(), static_cast<int>(name.size()));
        if (sample->hasField(field)) kept.add(field);
    }
    sample->release();
    return kept;
}

bool CoreTableHandler::queryTable(const JSON_object& params, JSON_object& result) {
    QueryPlan plan;
    const char* command = getCommandName();
    auto invalid = [&](const char* name, const JSON_abstract* value, const char* expected) {
        logger_->warn(
            "TaveshCoreJSON::%s(%p): Invalid optional parameter \"%s\" [%s], expected %s.", command,
            static_cast<void*>(this), name, value != nullptr ? value->toString().c_str() : "",
            expected);
        plan.invalid.emplace_back(name);
    };

    // 1, 2: paging.
    const JSON_abstract* found = nullptr;
    const IntRead start = readInteger(params, "start", plan.start, found);
    if (start == IntRead::NOT_INTEGER || (start == IntRead::GIVEN && plan.start < 0))
        invalid("start", found, "Int");
    const IntRead limit = readInteger(params, "limit", plan.limit, found);
    if (limit == IntRead::NOT_INTEGER ||
        (limit == IntRead::GIVEN && (plan.limit < 1 || plan.start < 0)))
        invalid("limit", found, "Int");

    // 3: ordering.
    if (const JSON_object* orderBy = objectMember(params, "orderBy")) {
        bool valid = false;
        if (const JSON_array* fields = arrayMember(*orderBy, "fields")) {
            UniStrList requested;
            for (int i = 0; i < fields->getCount(); ++i) requested.add(elementText(*fields, i));
            plan.orderFields = mapFieldNames(requested);
            valid = requested.size() >= 1 && plan.orderFields.size() == requested.size();
        }
        if (valid && orderBy->hasMember(UniStr("order"))) {
            bool isString = false;
            const UniStr order = orderBy->getString(UniStr("order"), &isString);
            if (!isString)
                valid = false;
            else if (order.equalsIgnoreCase("DESC"))
                plan.descending = true;
            else if (!order.equalsIgnoreCase("ASC"))
                valid = false;
        }
        if (valid)
            plan.ordered = true;
        else
            invalid("orderBy", orderBy, "orderBy");
    }

    // 4: exact-match conditions.
    if (const JSON_array* filter = arrayMember(params, "filter")) {
        for (int i = 0; i < filter->getCount(); ++i) {
            bool isObject = false;
            const JSON_object* element = filter->getObject(i, &isObject);
            if (!isObject || element == nullptr) continue;
            for (int m = 0; m < element->getCount(); ++m) {
                const std::string_view held = element->getMemberAt(m)->nameView();
                const std::string_view name = withoutQuotes(held, 3);
                const UniStr field(name.data(), static_cast<int>(name.size()));
                const JSON_primitive* value = element->getPrimitive(field);
                UniStr text;
                if (value == nullptr || !value->isString() || !value->getString(text)) continue;
                plan.conditions.emplace_back(field, text);
            }
        }
    }

    // 5: search.
    if (const JSON_object* search = objectMember(params, "search")) {
        const JSON_abstract* text = search->getMember(UniStr("text"));
        if (text == nullptr) {
            invalid("text", nullptr, "text");
        } else {
            UniStr needle;
            const bool isText = text->getType() == JSON_abstract::TYPE_PRIMITIVE &&
                                static_cast<const JSON_primitive*>(text)->isString() &&
                                static_cast<const JSON_primitive*>(text)->getString(needle) &&
                                !needle.isEmpty();
            if (isText) {
                plan.searching = true;
                for (char c : needle.view()) plan.needle.push_back(foldAscii(c));
            } else {
                invalid("text", text, "String");
            }
            if (const JSON_array* fields = arrayMember(*search, "fields")) {
                for (int i = 0; i < fields->getCount(); ++i) {
                    bool isString = false;
                    UniStr name = fields->getString(i, &isString);
                    if (isString) plan.searchFields.push_back(name);
                }
                plan.searchAllFields = plan.searchFields.empty();
            }
        }
    }

    result.set(UniStr(getResultName()), JSON_array());
    JSON_array* out = result.getArray(UniStr(getResultName()));
    const UniRef<UniTable> table = getTable();
    if (table && out != nullptr) {
        table->lock();
        const int count = table->getCount();
        int64_t budget = (plan.start < 0 || plan.limit < 1) ? count : plan.limit;

        // The field positions the conditions and the search look at, from
        // the first record (one record type per store).
        std::vector<int> conditionIndex;
        std::vector<int> searchIndex;
        std::vector<unsigned char> conditioned;
        std::vector<unsigned char> matched;
        if (count > 0) {
            UniRecord* first = table->getAt(0);
            if (first != nullptr) {
                const int fieldCount = first->getFieldCount();
                for (const auto& condition : plan.conditions) {
                    const int index = first->getFieldIndex(condition.first);
                    conditionIndex.push_back(index < fieldCount ? index : -1);
                }
                conditioned.assign(static_cast<size_t>(fieldCount), 0);
                matched.assign(static_cast<size_t>(fieldCount), 0);
                for (int f = 0; plan.searching && f < fieldCount; ++f) {
                    if (plan.searchAllFields) {
                        searchIndex.push_back(f);
                        continue;
                    }
                    const UniStr name = first->getFieldName(f);
                    for (const UniStr& wanted : plan.searchFields) {
                        if (wanted.view() == name.view()) {
                            searchIndex.push_back(f);
                            break;
                        }
                    }
                }
                first->release();
            }
        }

        OrderTable* sorted = plan.ordered ? new OrderTable() : nullptr;
        int64_t matching = 0;
        for (int i = 0; i < count && budget >= 1; ++i) {
            UniRecord* record = table->getAt(i);
            if (record == nullptr) continue;
            bool passes = true;
            if (!plan.conditions.empty()) {
                std::fill(conditioned.begin(), conditioned.end(), 0);
                std::fill(matched.begin(), matched.end(), 0);
                for (size_t c = 0; c < plan.conditions.size(); ++c) {
                    const int index = conditionIndex[c];
                    if (index < 0) continue;
                    conditioned[static_cast<size_t>(index)] = 1;
                    if (matched[static_cast<size_t>(index)]) continue;
                    if (record->getValue(index).view() == plan.conditions[c].second.view())
                        matched[static_cast<size_t>(index)] = 1;
                }
                for (size_t f = 0; f < conditioned.size() && passes; ++f)
                    passes = !conditioned[f] || matched[f];
            }
            if (passes && plan.searching) {
                bool hit = false;
                for (int index : searchIndex) {
                    if (containsFolded(record->getValue(index).view(), plan.needle)) {
                        hit = true;
                        break;
                    }
                }
                passes = hit;
            }
            if (passes) {
                if (sorted != nullptr) {
                    auto* wrapper = new UniRecordExtended(record, plan.orderFields);
                    sorted->add(wrapper);
                    wrapper->release();
                } else {
                    if (matching >= plan.start) {
                        appendForm(*out, [&](JSON_object& form) { recordToJSON(*record, form); });
                        --budget;
                    }
                }
                ++matching;
            }
            record->release();
        }
        if (sorted != nullptr) {
            sorted->setSortOrder(UniStr(UniRecordExtended::FIELD_NAME), !plan.descending);
            sorted->sortQuick();
            const int wrapped = sorted->getCount();
            for (int position = 0; position < wrapped && budget >= 1; ++position) {
                if (position < plan.start) continue;
                UniRecord* item = sorted->getAt(position);
                if (item == nullptr) continue;
                UniRecord* source = static_cast<UniRecordExtended*>(item)->getSource();
                appendForm(*out, [&](JSON_object& form) { recordToJSON(*source, form); });
                --budget;
                item->release();
            }
            sorted->release();
        }
        table->unlock();
    }
    if (!plan.invalid.empty())
        result.set(UniStr("invalidOptionalParameters"),
                   JSON_primitive(ParamReader::joinInvalidOptional(plan.invalid)));
    return true;
}

void CoreTableHandler::answerSync(SyncRequest& request, const char* command, bool value) {
    if (request.responded) return;
    request.responded = true;
    JSON_object result;
    result.set(UniStr("returnValue"), JSON_primitive(value));
    channel_.postResponse(request.appID, request.seqN, request.broadcast, UniStr(command), result,
                          request.appData);
}

void CoreTableHandler::onSyncStatus(int status, SyncRequest* request, const char* command) {
    if (request == nullptr) return;
    switch (status) {
        case 0:
        case 2:
            answerSync(*request, command, status == 2);
            delete request;
            break;
        case 3:
        case 4:
            answerSync(*request, command, false);
            break;
        default:
            break;
    }
}

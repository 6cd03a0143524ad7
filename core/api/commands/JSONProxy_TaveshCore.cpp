#include "api/commands/JSONProxy_TaveshCore.h"

#include <functional>
#include <string_view>

#include "api/commands/ParamReader.h"
#include "app/core/TaveshCore.h"
#include "base/text/TextScan.h"
#include "base/text/UniStrList.h"
#include "log/json/JSON_array.h"
#include "log/json/JSON_object.h"
#include "log/json/JSON_primitive.h"

namespace {

using Method = std::function<void(TaveshCore&, ParamReader&, JSON_object&)>;

struct ProxyRow {
    std::string_view name;
    Method method;
};

void setReturn(JSON_object& result, const JSON_abstract& value) {
    result.set(UniStr("returnValue"), value);
}

// A method without parameters whose result is a text.
template <typename Read>
Method textMethod(Read read) {
    return [read](TaveshCore& core, ParamReader&, JSON_object& result) {
        setReturn(result, JSON_primitive(read(core)));
    };
}

Method textList(UniStrList (*read)()) {
    return [read](TaveshCore&, ParamReader&, JSON_object& result) {
        JSON_array list;
        list.addStrings(read());
        setReturn(result, list);
    };
}

// The table, in its order of comparison; the first match wins.
const ProxyRow kProxyRows[] = {
    {"getNumLines",
     [](TaveshCore& core, ParamReader&, JSON_object& result) {
         setReturn(result, JSON_primitive(core.getNumLines()));
     }},
    {"answerCall",
     [](TaveshCore& core, ParamReader& reader, JSON_object& result) {
         int line = 0;
         reader.read({.name = "lineNum", .type = ParamType::INT, .mode = ParamMode::STRICT}, line);
         if (reader.failed()) return;
         result.set(UniStr("lineNum"), JSON_primitive(line));
         setReturn(result, JSON_primitive(core.answerCall(line)));
     }},
    {"getPasswordRecoveryURL",
     textMethod([](TaveshCore& core) { return core.getPasswordRecoveryURL(); })},
    {"setVersionToSkip",
     [](TaveshCore& core, ParamReader& reader, JSON_object&) {
         UniStr version;
         reader.read({.name = "versionToSkip"}, version);
         if (!reader.failed()) core.setVersionToSkip(version);
     }},
    {"getUpdateVersion", textMethod([](TaveshCore& core) { return core.getLatestVersion(); })},
    {"getListOfLocalIp", textList(&TaveshCore::getLocalIPAddresses)},
    {"getListOfMACAddresses", textList(&TaveshCore::getMacAddresses)},
    {"setCurrentBestVideoCaptureSize",
     [](TaveshCore& core, ParamReader& reader, JSON_object&) {
         int line = 0;
         // Spelt with a capital L, unlike every other command's line.
         reader.read({.name = "LineNum", .type = ParamType::INT, .mode = ParamMode::STRICT}, line);
         if (!reader.failed()) core.setCurrentBestVideoCaptureSize(line);
     }},
    {"getOperatingSystemPlatform",
     textMethod([](TaveshCore&) { return TaveshCore::getOperatingSystemPlatform(); })},
    {"getOperatingSystemVersion",
     textMethod([](TaveshCore&) { return TaveshCore::getOSDescription(); })},
    {"getMinSupportedOS", textMethod([](TaveshCore&) { return TaveshCore::getMinSupportedOS(); })},
    {"getWhiteLabelProductCompany",
     textMethod([](TaveshCore& core) { return core.getCompanyName(); })},
    {"getWhiteLabelSkinProductName",
     textMethod([](TaveshCore& core) { return core.getSkinProductName(); })},
    {"getWhiteLabelSkinName", textMethod([](TaveshCore& core) { return core.getSkinName(); })},
    {"getWhiteLabelProductName",
     textMethod([](TaveshCore& core) { return core.getProductName(); })},
};

}  // namespace

bool JSONProxy_TaveshCore::callMethod(const UniStrAbstract& name, const JSON_object& params,
                                      JSON_object& result) {
    if (core_ == nullptr) return false;
    for (const ProxyRow& row : kProxyRows) {
        if (!text_scan::equalsIgnoreCase(name.view(), row.name)) continue;
        ParamReader reader(params, result, core_, row.name, "TaveshCore");
        row.method(*core_, reader, result);
        return true;
    }
    return false;
}

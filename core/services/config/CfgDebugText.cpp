#include "services/config/CfgDebugText.h"

#include "base/text/UniStrBuf.h"

UniStr CfgDebugText::fromStored(const UniStrAbstract& stored) {
    const int brace = stored.indexOf('{');
    if (brace <= 0) return UniStr(DEFAULT_OBJECT);
    const UniStr version = stored.substring(0, brace);
    if (!version.isNumeric()) return UniStr(DEFAULT_OBJECT);
    const UniStr object = stored.substring(brace);
    switch (version.toInt()) {
        case CURRENT_VERSION:
            return object;
        case 2: {
            const int fec = object.indexOf("FEC");
            const int from = fec < 0 ? -1 : object.indexOf("new", fec);
            if (from < 0) return object;
            const UniStr tail = object.substring(from)
                                    .replaceAll(UniStr("new"), UniStr("old"))
                                    .replaceAll(UniStr("true"), UniStr("false"));
            return object.substring(0, from) + tail;
        }
        default:
            return UniStr(DEFAULT_OBJECT);
    }
}

UniStr CfgDebugText::toStored(const UniStrAbstract& object) {
    UniStr stored;
    stored += CURRENT_VERSION;
    stored += object;
    return stored;
}

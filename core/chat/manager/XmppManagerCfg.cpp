#include "chat/manager/XmppManagerCfg.h"

#include "base/text/UniStrBuf.h"

namespace {

const char* cfgFlagText(bool value) {
    return value ? "true" : "false";
}

}  // namespace

UniStr XmppManagerCfg::toString() const {
    UniStrBuf text;
    text.appendFormat(
        "XmppManagerCfg: jid: %s, srvAddr: %s, ppsAddr: %s, TLS: %s, Tun: %s, HttpEn: %s, "
        "httpAddr: %s, httpPort: %d, istant: %s",
        jid.c_str(), srvAddr.c_str(), ppsAddr.c_str(), cfgFlagText(TLS), cfgFlagText(Tun),
        cfgFlagText(HttpEn), httpAddr.c_str(), httpPort, cfgFlagText(istant));
    return UniStr(text);
}

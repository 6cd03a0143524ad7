#include "net/tunnel/TunnelCommon.h"

#include "base/logging/UniLogger.h"
#include "base/text/UniStrBuf.h"
#include "log/json/JSON_abstract.h"
#include "net/socket/DSocketSecurityContext.h"

namespace {

UniLogger* tunnelCommonLogger() {
    static UniLogger* instance = UniLogger::getLogger("dedizezuvozav.TunnelCommon");
    return instance;
}

// Copies text into field when it fits; false (field emptied) otherwise.
bool copyText(UniStr& field, const char* text, const char* what) {
    const UniStr value(text);
    if (value.length() > TunnelCommon::MAX_TEXT_LENGTH) {
        tunnelCommonLogger()->error("TunnelCommon %s of %d characters refused (at most %d)", what,
                                    value.length(), TunnelCommon::MAX_TEXT_LENGTH);
        field.clear();
        return false;
    }
    field = value;
    return true;
}

void appendMember(UniStrBuf& out, const char* name, const UniStrAbstract& value, bool first) {
    if (!first) out.append(',');
    out.append('"');
    out.append(name);
    out.append("\":\"");
    out.append(JSON_abstract::escape(value));
    out.append('"');
}

}  // namespace

TunnelCommon::~TunnelCommon() {
    setTunnelAuth(nullptr);
}

bool TunnelCommon::init(const char* host, int port, bool tls, const char* type, const char* localIp,
                        const char* localUser) {
    bool accepted = copyText(tunnelHost_, host, "host");
    accepted = copyText(tunnelType_, type, "type") && accepted;
    accepted = copyText(localIp_, localIp, "local address") && accepted;
    accepted = copyText(localUser_, localUser, "local user") && accepted;
    tunnelPort_ = port;
    tunnelTls_ = tls;
    return accepted;
}

void TunnelCommon::buildSetupMessage(UniStr& out, const char* remoteIp, int remotePort,
                                     const char* transport) {
    UniStrBuf text;
    UniStr port;
    port += remotePort;
    appendMember(text, "Event", UniStr("setup"), true);
    appendMember(text, "RemoteIP", UniStr(remoteIp), false);
    appendMember(text, "RemotePort", port, false);
    appendMember(text, "Transport", UniStr(transport), false);
    appendMember(text, "Type", tunnelType_, false);
    appendMember(text, "LocalIP", localIp_, false);
    appendMember(text, "LocalUser", localUser_, false);
    text.append('}');
    out = UniStr("{") + text;
}

DSocketSecurityContext* TunnelCommon::getTls() {
    std::lock_guard<UniMutex> guard(authMutex_);
    if (tunnelAuth_ != nullptr) tunnelAuth_->addRef();
    return tunnelAuth_;
}

bool TunnelCommon::hasTls() {
    std::lock_guard<UniMutex> guard(authMutex_);
    return tunnelAuth_ != nullptr;
}

void TunnelCommon::setTunnelAuth(DSocketSecurityContext* context) {
    if (context != nullptr) context->addRef();
    DSocketSecurityContext* previous;
    {
        std::lock_guard<UniMutex> guard(authMutex_);
        previous = tunnelAuth_;
        tunnelAuth_ = context;
    }
    if (previous != nullptr) previous->release();
}

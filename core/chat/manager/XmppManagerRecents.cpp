// The recent conversations, fetched from the conversations service over
// HTTPS once per login: each one's latest message goes into its record's
// held archive reports and its archive id becomes the record's cursor.

#include <fstream>
#include <mutex>
#include <string>

#include "base/logging/UniLogger.h"
#include "chat/conversation/RecentConversations.h"
#include "chat/manager/XmppManagerImpl.h"
#include "net/http/HttpAction.h"
#include "net/tls/AuthCertificate.h"
#include "net/tls/AuthSSPI.h"
#include "net/tunnel/HttpTunnel.h"
#include "net/uri/Url.h"
#include "net/uri/UrlList.h"

namespace {

constexpr int kRecentsPort = 443;
constexpr int kRecentsTimeoutMs = 10000;
constexpr size_t kMaxFailureLogChars = 512;
// A CA file is a few kilobytes; anything past this is not one.
constexpr size_t kMaxCAFileBytes = 256 * 1024;

std::string readCAFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char buffer[4096];
    while (in && text.size() < kMaxCAFileBytes) {
        in.read(buffer, sizeof buffer);
        text.append(buffer, static_cast<size_t>(in.gcount()));
    }
    return text.size() <= kMaxCAFileBytes ? text : std::string();
}

}  // namespace

void XmppManagerImpl::fetchRecentConversations() {
    XmppManagerCfg cfg;
    {
        std::lock_guard<UniMutex> guard(stateMutex_);
        cfg = cfg_;
    }
    if (cfg.ppsAddr.isEmpty()) return;
    const xmpp::JID own = ownJID();
    // Always https: the query carries the account's password.
    UrlList urls;
    urls.add(Url("https", cfg.ppsAddr.c_str(), kRecentsPort, "/pps-api/v1/conversations", nullptr));
    HttpAction action(urls);
    action.addParameter("user", own.getNode().c_str(), true);
    action.addParameter("password", cfg.password.c_str(), true);
    action.setKeepAlive();
    action.setParseReply(false);
    // The server proves itself: chain and name, as for every https request.
    action.setTlsVerifyMode(AuthSSPI::VERIFY_STANDARD);
    action.setMaxReplyBodySize(static_cast<int>(conversation::kMaxRecentsReplyBytes));
    if (!options_.trustedCAFile.empty()) {
        const std::string pem = readCAFile(options_.trustedCAFile);
        auto* root = new AuthCertificate;
        if (root->loadFromBytes(pem.data(), static_cast<int>(pem.size()),
                                AuthCertificate::CERT_ENC_X509_PEM)) {
            action.addTrustedCertificate(root);
        }
        root->release();
    }
    HttpTunnel proxy;
    proxy.setProxy(cfg.HttpEn, cfg.httpAddr.c_str(), cfg.httpPort, cfg.proxyUser.c_str(),
                   cfg.proxyPassword.c_str());
    HttpResponse* response = action.execute(kRecentsTimeoutMs, &proxy);
    const std::string body = response != nullptr ? response->getBody().c_str() : std::string();
    const conversation::RecentsReply reply =
        conversation::parseRecentsReply(body, serverClockOffsetMs_.load(), own);
    if (!reply.bracketed) {
        std::string shown = response != nullptr ? response->toString(true).c_str() : "no reply";
        if (shown.size() > kMaxFailureLogChars) shown.resize(kMaxFailureLogChars);
        logger_->error("PRIM recents Failed: %s", shown.c_str());
        return;
    }
    for (const conversation::RecentMessage& recent : reply.messages) {
        const UniStr peer(recent.peer.c_str());
        if (!ownNodeKnown_) addConversation(peer, "-1", true);
        queueMessage(peer, recent.body.c_str(), recent.timestamp.c_str(), recent.messageId.c_str(),
                     recent.outgoing, true);
        archivePageDone(peer, recent.lastId.c_str());
    }
    // Counts only: the entries hold the users' messages.
    logger_->info("PRIM recents: %d entries, %d accepted%s", reply.entries,
                  static_cast<int>(reply.messages.size()), reply.accepted ? "" : ", refused");
}

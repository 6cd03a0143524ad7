// The same texts through sofia-sip's parser, an independent implementation:
// the values that the stack computes with must agree.
#include <gtest/gtest.h>

#include <sofia-sip/msg.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_header.h>
#include <sofia-sip/su_alloc.h>
#include <sofia-sip/url.h>

#include "SipTestSupport.h"
#include "sip/header/SIPHeaderField_Contact.h"
#include "sip/header/SIPHeaderField_ToFrom.h"
#include "sip/header/SIPHeaderField_Via.h"

namespace {

using sip_test::parseMessage;
using sip_test::readData;
using sip_test::str;
using F = SIPHeaderField;

std::string orEmpty(const char* text) {
    return text ? text : "";
}

// sofia keeps the quotes of a quoted display name; ours holds the name.
std::string unquoted(const char* display) {
    std::string text = orEmpty(display);
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
        text = text.substr(1, text.size() - 2);
        std::string out;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\\' && i + 1 < text.size()) ++i;
            out += text[i];
        }
        return out;
    }
    return text;
}

class SofiaMessage {
public:
    explicit SofiaMessage(const std::string& text) {
        msg_ = msg_make(sip_default_mclass(), 0, text.data(), static_cast<isize_t>(text.size()));
        sip_ = msg_ ? sip_object(msg_) : nullptr;
    }
    ~SofiaMessage() {
        if (msg_) msg_destroy(msg_);
    }
    SofiaMessage(const SofiaMessage&) = delete;
    SofiaMessage& operator=(const SofiaMessage&) = delete;

    sip_t* sip() const { return sip_; }
    std::string url(const url_t* url) const {
        char* text = url_as_string(msg_home(msg_), url);
        std::string copy = orEmpty(text);
        su_free(msg_home(msg_), text);
        return copy;
    }

private:
    msg_t* msg_ = nullptr;
    sip_t* sip_ = nullptr;
};

template <typename T>
UniRef<T> first(SIPMessage* message, int kind, int from = 0) {
    return UniRef<T>::adopt(static_cast<T*>(message->getFieldByType(kind, from)));
}

TEST(SipSofiaCrossCheck, FieldsAgree) {
    for (const char* name : {"invite_sdp.sip", "ok_200.sip", "register_compact.sip",
                             "options_lws.sip", "response_noreason.sip", "response_unreason.sip"}) {
        SCOPED_TRACE(name);
        const std::string text = readData(name);
        SofiaMessage sofia(text);
        ASSERT_NE(sofia.sip(), nullptr);
        sip_t* sip = sofia.sip();
        auto ours = parseMessage(text);

        if (sip->sip_request) {
            EXPECT_EQ(str(ours->getMethodName()), orEmpty(sip->sip_request->rq_method_name));
            EXPECT_EQ(str(static_cast<SIPRequest*>(ours.get())->getRequestURI().toString(false)),
                      sofia.url(sip->sip_request->rq_url));
        } else {
            ASSERT_NE(sip->sip_status, nullptr);
            EXPECT_EQ(ours->getCode(), sip->sip_status->st_status);
            if (sip->sip_status->st_phrase && *sip->sip_status->st_phrase) {
                EXPECT_EQ(str(static_cast<SIPResponse*>(ours.get())->getReasonPhrase()),
                          sip->sip_status->st_phrase);
            }
        }
        ASSERT_NE(sip->sip_call_id, nullptr);
        EXPECT_EQ(str(ours->getCallId()), orEmpty(sip->sip_call_id->i_id));
        ASSERT_NE(sip->sip_cseq, nullptr);
        EXPECT_EQ(ours->getCSeqNumber(), static_cast<int>(sip->sip_cseq->cs_seq));
        EXPECT_EQ(std::string(SIPMessage::methodName(ours->getMethod())),
                  orEmpty(sip->sip_cseq->cs_method_name));

        int viaIndex = 0;
        for (sip_via_t* via = sip->sip_via; via; via = via->v_next, ++viaIndex) {
            const int at = ours->indexOfType(F::KIND_VIA, 0);
            int position = at;
            for (int i = 0; i < viaIndex; ++i)
                position = ours->indexOfType(F::KIND_VIA, position + 1);
            auto ourVia = first<SIPHeaderField_Via>(ours.get(), F::KIND_VIA, position);
            ASSERT_TRUE(ourVia);
            EXPECT_EQ(str(ourVia->getBranch()), orEmpty(via->v_branch));
            EXPECT_EQ(str(ourVia->getHost()), orEmpty(via->v_host));
            EXPECT_EQ(ourVia->getPort(), via->v_port ? atoi(via->v_port) : 0);
            EXPECT_EQ(str(ourVia->getTransport()), std::string(orEmpty(via->v_protocol)).substr(8));
        }
        EXPECT_EQ(ours->countFieldsOfType(F::KIND_VIA), viaIndex);

        for (auto [kind, address] :
             {std::pair{F::KIND_FROM, sip->sip_from}, std::pair{F::KIND_TO, sip->sip_to}}) {
            ASSERT_NE(address, nullptr);
            auto field = first<SIPHeaderField_ToFrom>(ours.get(), kind);
            ASSERT_TRUE(field);
            EXPECT_EQ(str(field->getTag()), orEmpty(address->a_tag));
            EXPECT_EQ(str(field->getDisplayName()), unquoted(address->a_display));
            EXPECT_EQ(str(field->getURI().toString(false)), sofia.url(address->a_url));
        }

        int contacts = 0;
        for (sip_contact_t* contact = sip->sip_contact; contact; contact = contact->m_next) {
            const int position = [&] {
                int at = ours->indexOfType(F::KIND_CONTACT, 0);
                for (int i = 0; i < contacts; ++i) at = ours->indexOfType(F::KIND_CONTACT, at + 1);
                return at;
            }();
            auto field = first<SIPHeaderField_Contact>(ours.get(), F::KIND_CONTACT, position);
            ASSERT_TRUE(field);
            EXPECT_EQ(str(field->getDisplayName()), unquoted(contact->m_display));
            EXPECT_EQ(str(field->getURI().toString(false)), sofia.url(contact->m_url));
            if (contact->m_expires) {
                EXPECT_EQ(field->getExpires(), atoi(contact->m_expires));
            }
            ++contacts;
        }
        EXPECT_EQ(ours->countFieldsOfType(F::KIND_CONTACT), contacts);

        if (sip->sip_supported) {
            std::string values;
            for (int i = 0; sip->sip_supported->k_items && sip->sip_supported->k_items[i]; ++i) {
                values += (i ? "," : "") + std::string(sip->sip_supported->k_items[i]);
            }
            EXPECT_EQ(str(ours->getFieldValues(F::KIND_SUPPORTED)), values);
        }
        if (sip->sip_payload) {
            EXPECT_EQ(str(ours->getBodyText()),
                      std::string(sip->sip_payload->pl_data, sip->sip_payload->pl_len));
        }
        if (sip->sip_max_forwards) {
            EXPECT_EQ(ours->hasFieldType(F::KIND_MAX_FORWARDS), true);
        }
    }
}

}  // namespace

#include "net/auth/KerberosSecurityContext.h"

#include <gssapi/gssapi.h>
#include <gssapi/gssapi_ext.h>
#include <gssapi/gssapi_krb5.h>

#include <cstring>
#include <vector>

#include "base/logging/UniLogger.h"
#include "base/text/UniBase64.h"
#include "net/socket/NetTextConversions.h"

namespace {

// Integrity protection is all SIP signing needs. Mutual authentication is
// not asked for, so the context is established by the first step and the
// first answer can already be signed.
constexpr OM_uint32 kContextFlags = GSS_C_INTEG_FLAG;

bool isBase64Text(const UniStr& text) {
    int length = text.length();
    if (length % 4 != 0) return false;
    // At most two pad characters, at the end only.
    for (int pads = 0; pads < 2 && length > 0 && text.charAt(length - 1) == '='; ++pads) --length;
    for (int i = 0; i < length; ++i) {
        const char c = text.charAt(i);
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/')) {
            return false;
        }
    }
    return true;
}

UniStr statusText(OM_uint32 status, int type) {
    UniStr text;
    OM_uint32 context = 0;
    do {
        OM_uint32 minor = 0;
        gss_buffer_desc message = GSS_C_EMPTY_BUFFER;
        if (gss_display_status(&minor, status, type, GSS_C_NO_OID, &context, &message) !=
            GSS_S_COMPLETE) {
            break;
        }
        if (!text.isEmpty()) text += "; ";
        text += UniStr(static_cast<const char*>(message.value), static_cast<int>(message.length));
        gss_release_buffer(&minor, &message);
    } while (context != 0);
    return text;
}

UniStr upperCase(const UniStr& text) {
    std::string out(text.c_str(), static_cast<size_t>(text.length()));
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return UniStr(out.c_str(), static_cast<int>(out.size()));
}

}  // namespace

struct KerberosSecurityContext::Gss {
    gss_cred_id_t credentials = GSS_C_NO_CREDENTIAL;
    gss_ctx_id_t context = GSS_C_NO_CONTEXT;
    gss_name_t target = GSS_C_NO_NAME;
};

KerberosSecurityContext::KerberosSecurityContext(const UniStr& realm, const UniStr& targetName,
                                                 const UniStr& user, const UniStr& domain,
                                                 const UniStr& password)
    : gss_(new Gss),
      realm_(realm),
      targetName_(targetName),
      password_(password),
      logger_(UniLogger::getLogger("dedizezuvozav.Kerberos")) {
    principal_ = user;
    if (!user.isEmpty() && user.indexOf('@') < 0 && !domain.isEmpty()) {
        principal_ += "@";
        principal_ += upperCase(domain);
    }
}

KerberosSecurityContext::~KerberosSecurityContext() {
    OM_uint32 minor = 0;
    if (gss_->context != GSS_C_NO_CONTEXT) {
        gss_delete_sec_context(&minor, &gss_->context, GSS_C_NO_BUFFER);
    }
    if (gss_->credentials != GSS_C_NO_CREDENTIAL) gss_release_cred(&minor, &gss_->credentials);
    if (gss_->target != GSS_C_NO_NAME) gss_release_name(&minor, &gss_->target);
    delete gss_;
    // The password stays in memory no longer than the context.
    if (password_.length() > 0) {
        std::memset(const_cast<char*>(password_.c_str()), 0,
                    static_cast<size_t>(password_.length()));
    }
}

bool KerberosSecurityContext::fail(const char* what, uint32_t major, uint32_t minor) {
    lastError_ = UniStr(what);
    lastError_ += ": ";
    lastError_ += statusText(major, GSS_C_GSS_CODE);
    const UniStr detail = statusText(minor, GSS_C_MECH_CODE);
    if (minor != 0 && !detail.isEmpty()) {
        lastError_ += " (";
        lastError_ += detail;
        lastError_ += ")";
    }
    logger_->warn("Kerberos %s failed for principal %s, target %s: %s", what, principal_.c_str(),
                  targetName_.c_str(), lastError_.c_str());
    return false;
}

bool KerberosSecurityContext::setInputToken(const UniStr& base64) {
    if (base64.length() > kMaxInputTokenChars || !isBase64Text(base64)) {
        logger_->warn("Kerberos input token refused: %d characters, not base64 or too long",
                      base64.length());
        return false;
    }
    inputToken_ = base64;
    return true;
}

bool KerberosSecurityContext::acquireCredentials() {
    if (credentialsTried_) return gss_->credentials != GSS_C_NO_CREDENTIAL || password_.isEmpty();
    credentialsTried_ = true;
    OM_uint32 minor = 0;
    OM_uint32 major;
    if (gss_->target == GSS_C_NO_NAME) {
        // "service@host" is a host-based service; anything else a principal.
        const bool hostBased = targetName_.indexOf('@') > 0 && targetName_.indexOf('/') < 0;
        gss_buffer_desc name = {static_cast<size_t>(targetName_.length()),
                                const_cast<char*>(targetName_.c_str())};
        major = gss_import_name(&minor, &name,
                                hostBased ? GSS_C_NT_HOSTBASED_SERVICE : GSS_KRB5_NT_PRINCIPAL_NAME,
                                &gss_->target);
        if (GSS_ERROR(major)) return fail("import of the target name", major, minor);
    }
    if (password_.isEmpty()) return true;  // the default credential cache

    gss_name_t user = GSS_C_NO_NAME;
    gss_buffer_desc userName = {static_cast<size_t>(principal_.length()),
                                const_cast<char*>(principal_.c_str())};
    major = gss_import_name(&minor, &userName, GSS_KRB5_NT_PRINCIPAL_NAME, &user);
    if (GSS_ERROR(major)) return fail("import of the user name", major, minor);
    gss_OID_set_desc mechanisms = {1, const_cast<gss_OID>(gss_mech_krb5)};
    gss_buffer_desc password = {static_cast<size_t>(password_.length()),
                                const_cast<char*>(password_.c_str())};
    major = gss_acquire_cred_with_password(&minor, user, &password, GSS_C_INDEFINITE, &mechanisms,
                                           GSS_C_INITIATE, &gss_->credentials, nullptr, nullptr);
    OM_uint32 ignored = 0;
    gss_release_name(&ignored, &user);
    if (GSS_ERROR(major)) return fail("initial ticket", major, minor);
    return true;
}

bool KerberosSecurityContext::step() {
    token_.clear();
    if (established_) {
        // A reply after the context was established (for example a mutual
        // authentication token the server sends anyway) changes nothing.
        inputToken_.clear();
        return true;
    }
    if (targetName_.isEmpty()) {
        lastError_ = "no target name";
        logger_->warn("Kerberos step without a target name");
        return false;
    }
    if (!acquireCredentials()) return false;

    std::vector<unsigned char> input;
    if (!inputToken_.isEmpty()) {
        input.resize(static_cast<size_t>(CodecBase64::getDecodedLength(inputToken_)) + 3);
        DecoderBase64 decoder;
        const int decoded = decoder.decode(inputToken_.c_str(), inputToken_.length(), input.data());
        input.resize(decoded > 0 ? static_cast<size_t>(decoded) : 0);
        inputToken_.clear();
    }
    gss_buffer_desc inputBuffer = {input.size(), input.empty() ? nullptr : input.data()};
    gss_buffer_desc output = GSS_C_EMPTY_BUFFER;
    OM_uint32 minor = 0;
    OM_uint32 returnedFlags = 0;
    const OM_uint32 major = gss_init_sec_context(
        &minor, gss_->credentials, &gss_->context, gss_->target, const_cast<gss_OID>(gss_mech_krb5),
        kContextFlags, 0, GSS_C_NO_CHANNEL_BINDINGS, input.empty() ? GSS_C_NO_BUFFER : &inputBuffer,
        nullptr, &output, &returnedFlags, nullptr);
    if (output.length > 0) {
        EncoderBase64 encoder;
        token_ = encoder.encode(output.value, static_cast<int>(output.length));
    }
    OM_uint32 ignored = 0;
    gss_release_buffer(&ignored, &output);
    if (GSS_ERROR(major)) {
        token_.clear();
        if (gss_->context != GSS_C_NO_CONTEXT) {
            gss_delete_sec_context(&ignored, &gss_->context, GSS_C_NO_BUFFER);
        }
        return fail("context step", major, minor);
    }
    established_ = major == GSS_S_COMPLETE;
    logger_->debug("Kerberos step for %s toward %s: %s, token of %d characters", principal_.c_str(),
                   targetName_.c_str(), established_ ? "established" : "continue", token_.length());
    return established_ || !token_.isEmpty();
}

UniStr KerberosSecurityContext::sign(const UniStr& text) {
    if (!established_) return UniStr();
    gss_buffer_desc message = {static_cast<size_t>(text.length()), const_cast<char*>(text.c_str())};
    gss_buffer_desc mic = GSS_C_EMPTY_BUFFER;
    OM_uint32 minor = 0;
    const OM_uint32 major = gss_get_mic(&minor, gss_->context, GSS_C_QOP_DEFAULT, &message, &mic);
    if (GSS_ERROR(major)) {
        fail("signature", major, minor);
        return UniStr();
    }
    const UniStr signature = bytesToHex(static_cast<const unsigned char*>(mic.value),
                                        static_cast<int>(mic.length), false);
    OM_uint32 ignored = 0;
    gss_release_buffer(&ignored, &mic);
    return signature;
}

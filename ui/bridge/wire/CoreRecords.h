#pragma once

#include <QtCore/QByteArray>
#include <QtCore/QJsonObject>
#include <QtCore/QString>
#include <optional>

// Typed records over the dictionaries of core events and responses. Each
// decodes its keys once, at construction, into const members, so a record
// made on the delivery thread is never written again when the main thread
// reads it (the media channels' presentation switch aside, main thread only).
namespace bridge {

class KvJsonObject {
public:
    // Parses the text; a text that is not an object logs one line and leaves
    // the record without a dictionary.
    explicit KvJsonObject(const QByteArray& text);
    explicit KvJsonObject(const QJsonObject& dictionary) : dictionary_(dictionary) {}
    virtual ~KvJsonObject() = default;

    bool hasDictionary() const { return dictionary_.has_value(); }
    // The dictionary, empty when there is none.
    const QJsonObject& dictionary() const;
    virtual bool isValid() const { return true; }
    bool operator==(const KvJsonObject& other) const { return dictionary_ == other.dictionary_; }

private:
    std::optional<QJsonObject> dictionary_;
};

class CoreNotification : public KvJsonObject {
public:
    explicit CoreNotification(const QByteArray& text) : CoreNotification(KvJsonObject(text)) {}
    explicit CoreNotification(const QJsonObject& dictionary)
        : CoreNotification(KvJsonObject(dictionary)) {}
    bool isValid() const override { return !event_.isEmpty(); }
    const QString& event() const { return event_; }
    // "details", empty when absent or not an object.
    const QJsonObject& details() const { return details_; }

protected:
    explicit CoreNotification(const KvJsonObject& base);

private:
    const QString event_;
    const QJsonObject details_;
};

// What the sign-in events have in common; the keys lie in "details".
class CoreAuthenticationBaseNotification : public CoreNotification {
public:
    using CoreNotification::CoreNotification;
    QString notification() const;
    QString errorReasonCode() const;

    bool isNotificationInvalidServerVersion() const;
    bool isNotificationInvalidServerPlatform() const;
    bool isNotificationServerConnectionFailure() const;
    bool isNotificationUnreachableDNS() const;
    bool isNotificationNetworkFailure() const;
    bool hasErrorReasonCode() const { return !errorReasonCode().isEmpty(); }
    // The reason code equals the text (for example "INVALID_CREDENTIALS").
    bool isErrorReasonCode(const char* code) const;
    bool isNotification(const char* name) const;
};

class CoreAuthenticationNotification : public CoreAuthenticationBaseNotification {
public:
    explicit CoreAuthenticationNotification(const QByteArray& text)
        : CoreAuthenticationBaseNotification(text) {}
    explicit CoreAuthenticationNotification(const QJsonObject& dictionary)
        : CoreAuthenticationBaseNotification(dictionary) {}
    bool isValid() const override;
    bool isNotificationAuthenticationSuccessful() const {
        return isNotification("authenticationSuccessful");
    }
    bool isNotificationCredentialNotValid() const { return isNotification("credentialNotValid"); }
    bool isNotificationSupportedLogInTypesNotYetDetermined() const {
        return isNotification("supportedLogInTypesNotYetDetermined");
    }
    bool isNotificationCouldNotDoSSOLogIn() const { return isNotification("couldNotDoSSOLogIn"); }
    QString requiredAuthType() const;
    bool isRequiredAuthTypeTcs() const { return requiredAuthType() == "tcs"; }
    bool isRequiredAuthTypePellamor() const { return requiredAuthType() == "pellamor"; }
    // The core names its own SIP registration "SIP".
    bool isRequiredAuthTypeSip() const {
        return requiredAuthType().compare("sip", Qt::CaseInsensitive) == 0;
    }
    bool isServerRequired() const;
    QString realm() const;
    QString passwordRecoveryURL() const;
    QString accountValidationURL() const;
    QString onlineHelpURL() const;
    QString authenticatedContact() const;
};

class CoreLogInTypesNotification : public CoreAuthenticationBaseNotification {
public:
    explicit CoreLogInTypesNotification(const QByteArray& text)
        : CoreAuthenticationBaseNotification(text) {}
    explicit CoreLogInTypesNotification(const QJsonObject& dictionary)
        : CoreAuthenticationBaseNotification(dictionary) {}
    // What the response dispatcher posts when the login-types command failed.
    static CoreLogInTypesNotification couldNotGetSupportedLogInTypes();
    bool isValid() const override;
    bool isNotificationCouldNotGetSupportedLogInTypes() const {
        return isNotification("couldNotGetSupportedLogInTypes");
    }
    bool isNotificationObtainedSupportedLogInTypes() const {
        return isNotification("obtainedSupportedLogInTypes");
    }
    QString supportedLoginTypes() const;
    bool isSupportedLoginTypeSSOOnly() const { return supportedLoginTypes() == "ssoOnly"; }
    bool isSupportedLoginTypeSsoAndPassword() const {
        return supportedLoginTypes() == "ssoAndPassword";
    }
    bool isSupportedLoginTypePasswordOnly() const {
        return supportedLoginTypes() == "passwordOnly";
    }
};

class CoreResponse : public KvJsonObject {
public:
    explicit CoreResponse(const QByteArray& text) : CoreResponse(KvJsonObject(text)) {}
    explicit CoreResponse(const QJsonObject& dictionary) : CoreResponse(KvJsonObject(dictionary)) {}
    bool isValid() const override { return !command_.isEmpty(); }
    const QString& command() const { return command_; }
    const QJsonObject& result() const { return result_; }
    // "returnValue" of the result when it is a boolean or number; false otherwise.
    bool resultAsBool() const;
    QString errorAsString() const;
    // Valid, "returnValue" false and a non-empty "error".
    bool failedWithError() const;

protected:
    explicit CoreResponse(const KvJsonObject& base);

private:
    const QString command_;
    const QJsonObject result_;
};

// The channel states of a call or participant: empty or absent, "DISABLED",
// "INACTIVE", a direction list of "RX" and "TX", or "UNKNOWN" (no channel).
// The presentation channel's directions are named from the far side, so its
// receive and send predicates read the other direction.
class CoreMediaChannels : public KvJsonObject {
public:
    CoreMediaChannels() : CoreMediaChannels(QJsonObject()) {}
    explicit CoreMediaChannels(const QJsonObject& dictionary);
    explicit CoreMediaChannels(const QByteArray& text);

    const QString& audio() const { return audio_; }
    const QString& video() const { return video_; }
    const QString& h239() const { return h239_; }
    const QString& h224() const { return h224_; }

    bool hasAudioRx() const { return audio_.contains("RX"); }
    bool hasAudioTx() const { return audio_.contains("TX"); }
    bool hasVideoRx() const { return video_.contains("RX"); }
    bool hasVideoTx() const { return video_.contains("TX"); }
    bool hasH224Rx() const { return h224_.contains("RX"); }
    bool hasH224Tx() const { return h224_.contains("TX"); }
    bool hasH239Rx() const { return h239_.contains("TX"); }
    bool hasH239Tx() const { return h239_.contains("RX"); }
    bool hasAudio() const { return hasAudioRx() || hasAudioTx(); }
    bool hasVideo() const { return hasVideoRx() || hasVideoTx(); }
    bool hasH239() const { return hasH239Rx() || hasH239Tx(); }
    bool hasH224() const { return hasH224Rx() || hasH224Tx(); }
    bool supportsAudio() const { return supports(audio_, hasAudio()); }
    bool supportsVideo() const { return supports(video_, hasVideo()); }
    bool supportsH239() const { return supports(h239_, hasH239()); }
    bool supportsH224() const { return supports(h224_, hasH224()); }

    bool isVideo() const { return supportsVideo() && supportsAudio() && supportsH239(); }
    bool isVoicePlus() const { return supportsAudio() && supportsH239() && !supportsVideo(); }
    bool isVoiceOnly() const { return supportsAudio() && !supportsH239() && !supportsVideo(); }
    bool isPresentationOnly() const {
        return supportsH239() && !supportsAudio() && !supportsVideo();
    }
    bool isPresenting() const { return hasH239Tx(); }
    // Marks the presentation channel available ("INACTIVE"). Main thread only:
    // the one change a record sees after it was handed over.
    void enableH239() { h239_ = QStringLiteral("INACTIVE"); }
    QString description() const;

private:
    static bool supports(const QString& state, bool has);
    const QString audio_, video_, h224_;
    QString h239_;
};

class SoftwareUpdateRequest {
public:
    QString latestVersion;
    QString releaseNotesURL;
    bool forced = false;
};

class SoftwareUpdateReady {
public:
    QString filePath;
};

}  // namespace bridge

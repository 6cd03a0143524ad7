#pragma once

#include <QtCore/QString>
#include <memory>

#include "platform/foundation/NotificationCenter.h"

namespace bridge {
class SoftwareUpdateRequest;
class SoftwareUpdateReady;
struct SoftwareUpdateDownloadStatus;
}  // namespace bridge

namespace shell {

class LoginWindowController;

// The software-update prompt inside the sign-in window: it takes the sign-in
// tabs' place to offer a newer version, follows its download and offers to
// install the downloaded file and quit. Every answer goes to the core
// through the facade. A forced update cannot be postponed: cancelling its
// download or its installation cancels the sign-in and signs out.
//
//   phase       now  later  skip  notes  cancel-dl  install  cancel-inst  progress
//   offer       on   !forc  !forc  R     -          -        -            -
//   running     -    -      -      R     shown      -        -            shown
//   failed/done -    -      -      R     shown      -        -            -
//   ready       -    -      -      R     -          on       shown        -
//   (R: only with release notes)
//
// The release notes open in the browser only for http and https URLs; any
// other scheme is logged and refused with the beep.
//
// Main thread only.
class SoftwareUpdatePrompt {
public:
    static constexpr const char* REQUEST_NOTIFICATION = "RequestSoftwareUpdate";
    static constexpr const char* STATUS_NOTIFICATION = "NotificationSoftwareUpdateDownloadStatus";
    static constexpr const char* READY_NOTIFICATION = "NotificationSoftwareUpdateDownloadComplete";

    SoftwareUpdatePrompt(LoginWindowController& controller, fnd::NotificationCenter& center);
    ~SoftwareUpdatePrompt();

    void registerObservers();

    // The notifications' handlers, and the same with the records.
    void handleSoftwareUpdateRequest(const fnd::Notification& notification);
    void handleSoftwareUpdateDownloadStatus(const fnd::Notification& notification);
    void handleSoftwareUpdateReady(const fnd::Notification& notification);
    void softwareUpdateRequest(std::shared_ptr<const bridge::SoftwareUpdateRequest> request);
    void softwareUpdateDownloadStatus(const bridge::SoftwareUpdateDownloadStatus* status);
    void softwareUpdateReady(std::shared_ptr<const bridge::SoftwareUpdateReady> ready);

    void updateNowButtonClicked();
    void remindLaterButtonClicked();
    void skipUpdateButtonClicked();
    void releaseNotesButtonClicked();
    void cancelDownloadButtonClicked();
    void installUpdateButtonClicked();
    void cancelInstallButtonClicked();

    bool hasReleaseNotes() const;
    const bridge::SoftwareUpdateRequest* updateRequest() const { return request_.get(); }
    const bridge::SoftwareUpdateReady* updateReady() const { return ready_.get(); }

private:
    enum class Phase { OFFER, RUNNING, FINISHED, READY };
    void setControls(Phase phase);
    QString currentVersion() const;
    QString latestVersion() const;
    bool forced() const;
    void connectButtons();

    LoginWindowController& controller_;
    fnd::NotificationObservations notifications_;
    std::shared_ptr<const bridge::SoftwareUpdateRequest> request_;
    std::shared_ptr<const bridge::SoftwareUpdateReady> ready_;
    bool connected_ = false;
};

}  // namespace shell

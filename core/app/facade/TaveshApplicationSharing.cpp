// The facade's screen sharing over its core: the sharing rules
// (ApplicationSharing) reach the lines' stored state, the calls' media and
// presentation channel and the media manager through this port.

#include <mutex>

#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplication.h"
#include "callcontrol/call/TlcCall.h"
#include "callcontrol/medium/TlcMedium.h"
#include "calls/handler/CallHandler.h"
#include "calls/line/LineController.h"
#include "calls/line/LinesManager.h"
#include "devicemodel/CapturerVideo.h"
#include "media/manager/MediaManager.h"

namespace {

constexpr int kSharingSendBit = 2;
// Standard video sharing grabs the screen 20 times a second.
constexpr double kStandardSharingGrabRate = 20.0;

UniRef<TlcMedium> presentationMedium(TaveshCore* core, int line) {
    const UniRef<CallHandler> handler = core->getCallHandler(line);
    if (!handler) return UniRef<TlcMedium>();
    const UniRef<TlcCall> call = handler->getTlcCall();
    if (!call) return UniRef<TlcMedium>();
    return UniRef<TlcMedium>::adopt(call->getMedium(TlcMedium::VIDEO_H239));
}

class CoreSharingPort : public SharingPort {
public:
    explicit CoreSharingPort(TaveshApplication& application) : application_(application) {}

    bool hasLine(int line) override { return static_cast<bool>(controller(line)); }
    int getShareType(int line) override {
        const UniRef<LineController> lc = controller(line);
        std::lock_guard<std::mutex> guard(mutex_);
        return lc ? lc->getShareType() : 0;
    }
    void setShareType(int line, int type) override {
        const UniRef<LineController> lc = controller(line);
        std::lock_guard<std::mutex> guard(mutex_);
        if (lc) lc->setShareType(type);
    }
    UniStr getSharedWindowId(int line) override {
        const UniRef<LineController> lc = controller(line);
        std::lock_guard<std::mutex> guard(mutex_);
        return lc ? lc->getSharedWindowId() : UniStr();
    }
    void setSharedWindowId(int line, const UniStr& id) override {
        const UniRef<LineController> lc = controller(line);
        std::lock_guard<std::mutex> guard(mutex_);
        if (lc) lc->setSharedWindowId(id);
    }
    void setShareFlag(int line, bool grab) override {
        const UniRef<LineController> lc = controller(line);
        std::lock_guard<std::mutex> guard(mutex_);
        if (lc) lc->setShareFlag(grab);
    }
    int getVideoMediumState(int line) override { return core()->getVideoMediumState(line); }
    int getH239MediumState(int line) override { return core()->getH239MediumState(line); }
    bool isPresentationOutOpen(int line) override {
        const UniRef<CallHandler> handler = core()->getCallHandler(line);
        return handler && handler->isPresentationTokenOwned();
    }
    bool isPresentationChannelSupported(int line) override {
        return static_cast<bool>(presentationMedium(core(), line));
    }
    void openPresentationChannel(int line) override { core()->openPresentationChannel(line); }
    void closePresentationChannel(int line) override { core()->endPresentation(line); }
    bool isStandardVideoSharing(int line) override {
        const UniRef<MediaManager> manager = core()->getMediaManager();
        return manager && manager->isLineStandardVideoSharing(line);
    }
    bool setStandardVideoSharingOn(int line, bool on) override {
        const UniRef<MediaManager> manager = core()->getMediaManager();
        if (!manager) return false;
        if (on) {
            const UniRef<CapturerVideo> grabber = manager->getScreenGrabber();
            if (grabber) manager->setScreenGrabbingFrameRate(kStandardSharingGrabRate);
        }
        return manager->setLineStandardVideoSharing(line, on);
    }
    void updateVideoCaptureFormat(int line, bool useCurrentFormat) override {
        // Back to the camera: the line's output size is the configuration's
        // best again; the screen's own size is the grabber's.
        if (useCurrentFormat) core()->setCurrentBestVideoCaptureSize(line);
    }
    void setScreenGrabbing(bool grab, uint64_t windowId) override {
        const UniRef<MediaManager> manager = core()->getMediaManager();
        if (manager) manager->setScreenGrabbing(grab, windowId, false);
    }
    void raiseCallEvent(int line, int event, int detail) override {
        core()->onCallEvent(line, event, detail);
    }
    void onCallEvent(int line, int event, int detail) override {
        application_.onCallEvent(line, event, detail);
    }
    void onApplicationShareTypeChanged(int line, int type, bool enable) override {
        application_.onApplicationShareTypeChanged(line, type, enable);
    }

private:
    TaveshCore* core() const { return application_.getCore(); }
    UniRef<LineController> controller(int line) const {
        TaveshCore* core = application_.getCore();
        if (core == nullptr || line < 0) return UniRef<LineController>();
        const std::shared_ptr<LinesManager> lines = core->getLinesManager();
        if (!lines || line >= lines->getNumLines()) return UniRef<LineController>();
        return lines->getLineController(line);
    }

    TaveshApplication& application_;
    // The line controllers' sharing fields are written by the commands and
    // read by the calls' threads.
    std::mutex mutex_;
};

}  // namespace

std::unique_ptr<SharingPort> TaveshApplication::makeSharingPort(TaveshApplication& application) {
    return std::make_unique<CoreSharingPort>(application);
}

bool TaveshApplication::setApplicationShareType(int line, int type, bool enable) {
    return sharing_->setApplicationShareType(line, type, enable);
}

int TaveshApplication::getApplicationShareType(int line) {
    return sharing_->getApplicationShareType(line);
}

bool TaveshApplication::setStandardVideoSharing(int line, bool enable, bool notify) {
    return sharing_->setStandardVideoSharing(line, enable, notify);
}

bool TaveshApplication::startSharingApplication(int line, bool grab, const UniStr& windowId,
                                                bool useStoredType) {
    return sharing_->startSharingApplication(line, grab, windowId, useStoredType);
}

UniStr TaveshApplication::getSharedWindowId(int line) {
    return sharing_->getSharedWindowId(line);
}

void TaveshApplication::startScreenGrabbing(bool grab, const UniStr& windowId) {
    sharing_->startScreenGrabbing(grab, windowId);
}

void TaveshApplication::openPresentationChannel(int line) {
    sharing_->openPresentationChannel(line);
}

void TaveshApplication::closePresentationChannel(int line) {
    sharing_->closePresentationChannel(line);
}

int TaveshApplication::getH239MediumState(int line) const {
    return core_ ? core_->getH239MediumState(line) : 0;
}

int TaveshApplication::getVideoMediumState(int line) const {
    return core_ ? core_->getVideoMediumState(line) : 0;
}

bool TaveshApplication::isPresentationOutOpen(int line) const {
    return sharingPort_->isPresentationOutOpen(line);
}

bool TaveshApplication::isPresentationChannelSupported(int line) const {
    return sharingPort_->isPresentationChannelSupported(line);
}

bool TaveshApplication::canSendPresentation(int line) const {
    if (!core_) return false;
    const UniRef<CallHandler> handler = core_->getCallHandler(line);
    return handler && presentationMedium(core_.get(), line) &&
           handler->getPresentationOutputTypes() != 0;
}

bool TaveshApplication::canSendVideo(int line) const {
    return core_ && (core_->getVideoMediumState(line) & kSharingSendBit) != 0;
}

void TaveshApplication::notifyCallEvent(int line, int event, int detail) {
    sharing_->notifyCallEvent(line, event, detail);
}

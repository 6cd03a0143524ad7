#include "api/commands/PresentationCommandsCoreHost.h"

#include <cmath>

#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "calls/handler/CallHandler.h"
#include "composer/VideoComposer.h"
#include "media/handler/MediumHandlerV.h"
#include "platform/coregraphics/Application.h"
#include "platform/coregraphics/ApplicationList.h"

namespace {

constexpr const char* kMainComposer = "VCOMP_MAIN";
// A fractional frame rate goes to the far end in thousandths.
constexpr int kRateDenominator = 1000;

}  // namespace

bool PresentationCommandsCoreHost::presEntries(std::vector<PresEntry>& entries) {
    const UniRef<ApplicationList> list = core_.getApplicationList(true);
    if (!list) return false;
    UniTable::Snapshot* records = list->getRecords();
    for (void* entry : *records) {
        const auto* application = static_cast<const Application*>(entry);
        entries.push_back({application->getValue(Application::kFieldWindowHandle),
                           application->getValue(Application::kFieldName)});
    }
    for (void* entry : *records) static_cast<UniRecord*>(entry)->release();
    delete records;
    return true;
}

CfgParams PresentationCommandsCoreHost::cfgParams() {
    return core_.getCfgParams();
}

bool PresentationCommandsCoreHost::isPresentationChannelSupported(int line) {
    return application_.isPresentationChannelSupported(line);
}

bool PresentationCommandsCoreHost::canSendPresentation(int line) {
    return application_.canSendPresentation(line);
}

bool PresentationCommandsCoreHost::canSendVideo(int line) {
    return application_.canSendVideo(line);
}

bool PresentationCommandsCoreHost::setApplicationShareType(int line, int type, bool enable) {
    return application_.setApplicationShareType(line, type, enable);
}

int PresentationCommandsCoreHost::getApplicationShareType(int line) {
    return application_.getApplicationShareType(line);
}

bool PresentationCommandsCoreHost::startSharingApplication(int line, bool grab,
                                                           const UniStr& windowId,
                                                           bool useStoredType) {
    return application_.startSharingApplication(line, grab, windowId, useStoredType);
}

bool PresentationCommandsCoreHost::showMainComposer(bool shown) {
    const UniRef<VideoComposer> composer = core_.getVideoComposer(UniStr(kMainComposer));
    if (!composer) return false;
    composer->setWindowVisible(shown);
    return true;
}

bool PresentationCommandsCoreHost::requestVideoFormat(int line, int width, int height,
                                                      bool presentation, double fps) {
    const UniRef<CallHandler> handler = core_.getCallHandler(line);
    if (!handler) return false;
    const UniRef<MediumHandler> medium = UniRef<MediumHandler>::adopt(
        presentation ? handler->getMediumHandlerH239() : handler->getMediumHandlerV());
    auto* video = dynamic_cast<MediumHandlerV*>(medium.get());
    if (video == nullptr) return false;
    const int numerator = fps > 0 ? static_cast<int>(std::lround(fps * kRateDenominator)) : -1;
    video->requestVideoFormat(width, height, numerator, kRateDenominator);
    return true;
}

bool PresentationCommandsCoreHost::startRecordingCall(int line) {
    return core_.startRecordingCall(line);
}

bool PresentationCommandsCoreHost::stopRecordingCall(int line) {
    return core_.stopRecordingCall(line);
}

int PresentationCommandsCoreHost::startPlayback(int recordingId) {
    return core_.startPlayback(recordingId);
}

int PresentationCommandsCoreHost::startTranscoding(int recordingId, const UniStr& folder,
                                                   const UniStr& file) {
    return core_.startTranscoding(recordingId, folder, file);
}

int PresentationCommandsCoreHost::getWorkerIdForRecording(int recordingId) {
    return core_.getWorkerIdForRecording(recordingId);
}

void PresentationCommandsCoreHost::stopRecordedCallWorker(int workerId) {
    core_.stopRecordedCallWorker(workerId);
}

void PresentationCommandsCoreHost::postRecordedCallNotification(const char* event, int id,
                                                                const char* status, int percentage,
                                                                int error) {
    application_.postRecordedCallNotification(event, id, status, percentage, error);
}

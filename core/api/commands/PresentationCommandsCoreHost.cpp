/*
 * Carries out the host calls of the presentation commands on the running application. Sharing and
 * notifications go to the application facade, recording and window lists to the core, most of them
 * passed straight on. Video and encoder calls first find their target anew: the line's call
 * handler, then its people or presentation medium, then the encoder. Any of these may be absent,
 * and the call then returns false without touching its output. The references taken on the way are
 * held by UniRef until the call is over.
 */
#include "api/commands/PresentationCommandsCoreHost.h"

#include <chrono>
#include <cmath>
#include <thread>

#include "app/core/TaveshCore.h"
#include "app/facade/TaveshApplicationJSON.h"
#include "app/host/ApplicationChannel.h"
#include "calls/handler/CallHandler.h"
#include "composer/VideoComposer.h"
#include "log/json/JSON_object.h"
#include "media/handler/MediumHandlerV.h"
#include "platform/coregraphics/Application.h"
#include "platform/coregraphics/ApplicationList.h"
#include "video/encoder/VideoEncoder.h"

namespace {

constexpr const char* kMainComposer = "VCOMP_MAIN";
// A fractional frame rate goes to the far end in thousandths.
constexpr int kRateDenominator = 1000;

// The line's people-video or presentation medium handler, held.
struct VideoMedium {
    // Keeps the handler alive while video is in use; video is the same object seen as its derived
    // class and owns nothing. Copying video out and dropping the struct could leave it dangling.
    UniRef<MediumHandler> held;
    MediumHandlerV* video = nullptr;
};

// Gives an empty medium when the line has no call, and a null video when the call has no such
// medium or one of another class, so callers need to test video alone.
VideoMedium videoMediumOf(TaveshCore& core, int line, bool presentation) {
    VideoMedium medium;
    const UniRef<CallHandler> handler = core.getCallHandler(line);
    if (!handler) return medium;
    // The getter's reference is adopted, not added to, so held gives it back exactly once.
    medium.held = UniRef<MediumHandler>::adopt(presentation ? handler->getMediumHandlerH239()
                                                            : handler->getMediumHandlerV());
    medium.video = dynamic_cast<MediumHandlerV*>(medium.held.get());
    return medium;
}

// The medium is let go on return, while the encoder comes back in a UniRef of its own. A null
// result covers both a missing medium and a medium without an encoder.
UniRef<VideoEncoder> encoderOf(TaveshCore& core, int line, bool presentation) {
    const VideoMedium medium = videoMediumOf(core, line, presentation);
    return medium.video != nullptr ? medium.video->getEncoder() : UniRef<VideoEncoder>();
}

}  // namespace

// Appends to entries without clearing it. False means there was no list at all; an empty list is a
// success.
bool PresentationCommandsCoreHost::presEntries(std::vector<PresEntry>& entries) {
    const UniRef<ApplicationList> list = core_.getApplicationList(true);
    if (!list) return false;
    UniTable::Snapshot* records = list->getRecords();
    for (void* entry : *records) {
        const auto* application = static_cast<const Application*>(entry);
        entries.push_back({application->getValue(Application::kFieldWindowHandle),
                           application->getValue(Application::kFieldName)});
    }
    // The snapshot and a reference on each of its records belong to this function. They are given
    // back only after the loop above has read the fields, since a record may go with its last
    // reference.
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
    // The composer may not exist, in which case nothing is shown or hidden and the answer is
    // false.
    const UniRef<VideoComposer> composer = core_.getVideoComposer(UniStr(kMainComposer));
    if (!composer) return false;
    composer->setWindowVisible(shown);
    return true;
}

bool PresentationCommandsCoreHost::requestVideoFormat(int line, int width, int height,
                                                      bool presentation, double fps) {
    const VideoMedium medium = videoMediumOf(core_, line, presentation);
    if (medium.video == nullptr) return false;
    // Rounding keeps the thousandths right where a cast could lose one: 29.97 fps becomes 29970
    // over 1000. A rate that is zero, negative or NaN goes out as -1, so the command's default of
    // -1.0 means no rate given.
    const int numerator = fps > 0 ? static_cast<int>(std::lround(fps * kRateDenominator)) : -1;
    medium.video->requestVideoFormat(width, height, numerator, kRateDenominator);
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

bool PresentationCommandsCoreHost::remotePartyInfo(int line, JSON_object& info) {
    // The channel fills it, as it fills the remote party of its call events.
    ApplicationChannel* channel = application_.getChannel();
    // Without a channel, info is left as it was and the answer is false.
    return channel != nullptr && channel->getRemotePartyInfo(line, info);
}

bool PresentationCommandsCoreHost::processDebugString(int line, const UniStr& text) {
    return core_.processDebugString(line, text);
}

bool PresentationCommandsCoreHost::encoderControl(int line, bool presentation, bool take,
                                                  bool& exclusiveControl) {
    const VideoMedium medium = videoMediumOf(core_, line, presentation);
    if (medium.video == nullptr) return false;
    // Control is taken before it is queried, so the answer for a set command shows the state after
    // the attempt. A get command leaves control as it is and merely reports it.
    if (take) medium.video->takeExclusiveControl();
    exclusiveControl = medium.video->hasExclusiveControl();
    return true;
}

bool PresentationCommandsCoreHost::applyEncoderParameters(int line, bool presentation,
                                                          const JSON_object& params,
                                                          double& frameRate) {
    const UniRef<VideoEncoder> encoder = encoderOf(core_, line, presentation);
    if (!encoder) return false;
    // applySettings() takes a pointer it may write through, so it is given a copy and the caller's
    // params stay unchanged.
    JSON_object settings = params;
    encoder->applySettings(&settings);
    // Read after the settings are applied, so that the caller's wait is reckoned from the
    // encoder's rate after the change and not before it.
    frameRate = encoder->getEncoderFrameRate();
    return true;
}

bool PresentationCommandsCoreHost::readEncoderParameters(int line, bool presentation,
                                                         JSON_object& result) {
    // The encoder is looked up again instead of being kept from applyEncoderParameters(): the
    // command waits between the two calls, and the call may have ended by then.
    const UniRef<VideoEncoder> encoder = encoderOf(core_, line, presentation);
    if (!encoder) return false;
    encoder->getSettings(&result);
    return true;
}

// Blocks the calling thread for the whole time, so the length has to be bounded by the caller, as
// parameterWaitMs() does.
void PresentationCommandsCoreHost::waitMs(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

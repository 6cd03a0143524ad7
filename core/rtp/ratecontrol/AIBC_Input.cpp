#include "rtp/ratecontrol/AIBC_Input.h"

#include "base/text/UniStrBuf.h"
#include "rtp/ratecontrol/AIBC_Listener.h"

namespace {

void appendMedium(UniStrBuf& text, bool active, const char* label, int maxBitrate,
                  const AIBC_MediaStats& stats, const char* inactive) {
    if (active) {
        text.appendFormat("%s(Max=%d, Cur=%d), ", label, maxBitrate, stats.rxCurrentBitrate);
    } else {
        text.append(inactive);
    }
}

}  // namespace

UniStr AIBC_Input::describe() const {
    UniStrBuf text;
    text.appendFormat("bitrateCallRX(Max=%d, Cur=%d), ", callMaxBitrate, callCurrentBitrate);
    appendMedium(text, audioActive, "bitrateAudioRX", audioMaxBitrate, audio, "audio INACTIVE, ");
    appendMedium(text, videoActive, "bitrateVideoRX", videoMaxBitrate, video, "video INACTIVE, ");
    appendMedium(text, presentationActive, "bitrateVideo", presentationMaxBitrate, presentation,
                 "videoH239 INACTIVE");
    return UniStr(text);
}

UniStr AIBC_Output::describe() const {
    UniStrBuf text;
    text.appendFormat("bitrateVideoRX=%d, bitrateVideoH239RX=%d", videoBitrate,
                      presentationBitrate);
    return UniStr(text);
}

#pragma once

#include "base/text/UniStr.h"
#include "sip/dialog/SIPTokenMessage.h"

class UniLogger;

// The application payloads that travel in INFO requests inside a call's
// dialog, parsed from and printed into body texts:
//  - in-call text ("application/x-zivo"): plain text, handled by the call;
//  - presentation-token control ("application/presentation_token_control+xml"):
//      <presentation_token_control>
//        <pres_token_request symmetryBreaking="17"/>  | <pres_token_response result="true"/>
//        <pres_token_owner/>  | <pres_token_release/>
//      </presentation_token_control>
//    read by keyword search, the way peers of several makes write it;
//  - media control (RFC 5168 style XML, any other type):
//      <media_control><vc_primitive><to_encoder>
//        <picture_fast_update/>  | <change_bitrate>384000</change_bitrate>
//      </to_encoder></vc_primitive></media_control>
//    with vcpres_primitive for the presentation and ac_primitive for audio.
namespace sip_info {

constexpr const char* kZivoType = "application/x-zivo";
constexpr const char* kTokenControlType = "application/presentation_token_control+xml";
constexpr const char* kMediaControlType = "application/media_control+xml";
// Symmetry-breaking values are 0..127; larger ones are passed on with a warning.
constexpr int kMaxSymmetryBreaking = 127;

// The token message of a body (kind KIND_NONE when no keyword is found);
// logs what the peer got wrong on logger when one is given.
SIPTokenMessage parseTokenControl(const UniStrAbstract& body, UniLogger* logger);
// The body of a token message; empty for a kind without keyword.
UniStr buildTokenControl(const SIPTokenMessage& message);

// What a media-control body asks for.
struct MediaControl {
    bool pictureFastUpdate = false;
    bool hasBitrate = false;
    int bitrate = 0;
    // SIPCallHandler::MEDIUM_* of the bit-rate request, kNoMedium when none is
    // named.
    static constexpr int kNoMedium = -1;
    int bitrateMedium = kNoMedium;
};
MediaControl parseMediaControl(const UniStrAbstract& body);
// Bodies asking the peer for a picture fast update and for a bit rate of a
// medium (SIPCallHandler::MEDIUM_VIDEO, _PRESENTATION or _AUDIO).
UniStr buildPictureFastUpdate();
UniStr buildBitrateChange(int medium, int bitrate);

}  // namespace sip_info

#pragma once

// The media of a call, numbered once for every layer that names them: the
// rate control here, the SDP offer/answer, the SIP stack and call control use
// these values (each under the names its own classes give them), so a medium
// number passes between layers as it is.
struct CallMediumType {
    static constexpr int AUDIO = 0;
    static constexpr int VIDEO = 1;
    static constexpr int VIDEO_H239 = 2;  // the presentation
    static constexpr int H224 = 3;
    static constexpr int COUNT = 4;
};

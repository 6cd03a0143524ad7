#pragma once

class EncoderOpus;
class UniConfig;
class UniLogger;

// The Opus encoder settings of every audio call: the media path's own
// (in-band FEC, 20 % expected loss, variable bit rate) unless "audio.ini"
// holds keys, whose "opus." entries then override these defaults. An
// unknown "opus." key or a value out of range is logged and ignored.
struct MediumOpusSettings {
    static constexpr int kAuto = -1000;
    static constexpr int kApplicationVoip = 2048;

    int application = kApplicationVoip;
    bool fec = true;
    int packetLossPercent = 20;
    bool vbr = true;
    bool dtx = false;
    int maxBitrate = 48000;
    int complexity = 10;
    int bandwidth = kAuto;
    int maxBandwidth = kAuto;
    int signal = kAuto;
    // Whether the file's keys were read (the setter calls follow them all).
    bool overridden = false;

    // From the configuration (empty: the media path's settings).
    static MediumOpusSettings from(const UniConfig& config, UniLogger* logger);
    // "audio.ini" of the application's resources folder.
    static MediumOpusSettings fromResources(UniLogger* logger);

    void applyTo(EncoderOpus& encoder) const;
};

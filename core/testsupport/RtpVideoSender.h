#pragma once

// Independent RTP video senders for tests of a receive path: ffmpeg sending a
// file it encoded first (H.264 as single NAL units or FU-A, H.263+ in RFC 2429
// packets, H.261 in RFC 4587 packets) and gst-launch-1.0 sending x264enc's
// stream through rtph264pay with its parameter sets aggregated in STAP-A. Each
// sender keeps the encoded stream it sent in a file, so that the reference
// pictures are ffmpeg's own decode of exactly those bytes, and describes the
// stream in an SDP file (ffmpeg writes its own). The sender runs as a child
// process of the test on 127.0.0.1 and is stopped with the object.

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/TestFiles.h"

namespace rtp_video_sender {

enum class SenderKind {
    FfmpegH264SingleNal,  // ffmpeg, packetization mode 0: every unit one packet
    FfmpegH264FuA,        // ffmpeg, small packets: pictures go in fragmentation units
    FfmpegH263Plus,       // ffmpeg's h263p encoder, RFC 2429 (H263-2000 at a dynamic type)
    FfmpegH261,           // ffmpeg's h261 encoder, CIF, static payload type 31
    GstH264StapA,         // x264enc ! rtph264pay aggregate-mode=zero-latency config-interval=-1
};

inline const char* kindName(SenderKind kind) {
    switch (kind) {
        case SenderKind::FfmpegH264SingleNal:
            return "ffmpeg H.264 single NAL";
        case SenderKind::FfmpegH264FuA:
            return "ffmpeg H.264 FU-A";
        case SenderKind::FfmpegH263Plus:
            return "ffmpeg H.263+";
        case SenderKind::FfmpegH261:
            return "ffmpeg H.261 CIF";
        case SenderKind::GstH264StapA:
            return "gst H.264 STAP-A";
    }
    return "?";
}

struct SenderSettings {
    SenderKind kind = SenderKind::FfmpegH264FuA;
    int width = 352;
    int height = 288;
    int frames = 60;
    int fps = 30;
    int gop = 15;            // pictures from one key frame to the next
    int packetBytes = 1200;  // largest RTP packet (FU-A rows make it small)
};

// What the SDP's first rtpmap says.
struct RtpMap {
    int payloadType = -1;
    std::string encoding;  // "H264", "H263-2000", "H261", ...
};

inline RtpMap rtpMapOf(const std::string& sdp) {
    RtpMap map;
    std::istringstream lines(sdp);
    std::string line;
    while (std::getline(lines, line)) {
        int type = -1;
        char name[64] = {};
        if (std::sscanf(line.c_str(), "a=rtpmap:%d %63[^/]", &type, name) == 2) {
            map.payloadType = type;
            map.encoding = name;
            return map;
        }
        // A static type has no rtpmap: the media line names it.
        if (std::sscanf(line.c_str(), "m=video %*d RTP/AVP %d", &type) == 1) {
            map.payloadType = type;
            if (type == 31) map.encoding = "H261";
            if (type == 34) map.encoding = "H263";
        }
    }
    return map;
}

class RtpVideoSender {
public:
    RtpVideoSender(const std::string& folder, SenderSettings settings)
        : folder_(folder), settings_(settings) {}
    RtpVideoSender(const RtpVideoSender&) = delete;
    RtpVideoSender& operator=(const RtpVideoSender&) = delete;
    ~RtpVideoSender() { process_.stop(); }

    // ffmpeg rows: encodes the stream file now (the sender copies it). False
    // with the reason in error() when the encoder failed.
    bool prepare() {
        if (settings_.kind == SenderKind::GstH264StapA) return true;
        const std::string size =
            std::to_string(settings_.width) + "x" + std::to_string(settings_.height);
        std::vector<std::string> args = {
            "ffmpeg",
            "-hide_banner",
            "-loglevel",
            "error",
            "-y",
            "-f",
            "lavfi",
            "-i",
            "testsrc2=size=" + size + ":rate=" + std::to_string(settings_.fps),
            "-frames:v",
            std::to_string(settings_.frames),
            "-pix_fmt",
            "yuv420p",
            "-g",
            std::to_string(settings_.gop)};
        switch (settings_.kind) {
            case SenderKind::FfmpegH264SingleNal:
                // Mode 0 cannot fragment: every slice must fit one packet.
                args.insert(
                    args.end(),
                    {"-c:v", "libx264", "-profile:v", "baseline", "-bf", "0", "-x264-params",
                     "slice-max-size=" + std::to_string(settings_.packetBytes - 100), "-f",
                     "h264"});
                break;
            case SenderKind::FfmpegH264FuA:
                args.insert(args.end(), {"-c:v", "libx264", "-profile:v", "baseline", "-bf", "0",
                                         "-f", "h264"});
                break;
            case SenderKind::FfmpegH263Plus:
                args.insert(args.end(), {"-c:v", "h263p", "-q:v", "4", "-f", "h263"});
                break;
            case SenderKind::FfmpegH261:
                args.insert(args.end(), {"-c:v", "h261", "-q:v", "4", "-f", "h261"});
                break;
            case SenderKind::GstH264StapA:
                break;
        }
        args.push_back(streamPath());
        return run(args, folder_ + "/encode.log");
    }

    // Starts sending to 127.0.0.1:port, RTCP (where the sender makes any) to
    // rtcpPort. The SDP is written before the first packet leaves.
    bool start(int port, int rtcpPort) {
        std::vector<std::string> args;
        if (settings_.kind == SenderKind::GstH264StapA) {
            writeGstSdp(port);
            const std::string caps =
                "video/x-raw,format=I420,width=" + std::to_string(settings_.width) +
                ",height=" + std::to_string(settings_.height) +
                ",framerate=" + std::to_string(settings_.fps) + "/1";
            args = {"gst-launch-1.0",
                    "-q",
                    "videotestsrc",
                    "num-buffers=" + std::to_string(settings_.frames),
                    "pattern=smpte",
                    "horizontal-speed=3",
                    "!",
                    caps,
                    "!",
                    "x264enc",
                    "tune=zerolatency",
                    "speed-preset=ultrafast",
                    "key-int-max=" + std::to_string(settings_.gop),
                    "!",
                    "video/x-h264,profile=constrained-baseline,stream-format=byte-stream",
                    "!",
                    "tee",
                    "name=t",
                    "!",
                    "queue",
                    "!",
                    "rtph264pay",
                    "aggregate-mode=zero-latency",
                    "config-interval=-1",
                    "pt=96",
                    "mtu=" + std::to_string(settings_.packetBytes),
                    "!",
                    "udpsink",
                    "host=127.0.0.1",
                    "port=" + std::to_string(port),
                    "t.",
                    "!",
                    "queue",
                    "!",
                    "filesink",
                    "location=" + streamPath()};
        } else {
            args = {"ffmpeg",    "-hide_banner", "-loglevel",
                    "error",     "-re",          "-f",
                    rawFormat(), "-framerate",   std::to_string(settings_.fps),
                    "-i",        streamPath(),   "-an",
                    "-c:v",      "copy",         "-f",
                    "rtp",       "-sdp_file",    sdpPath()};
            if (settings_.kind == SenderKind::FfmpegH264SingleNal) {
                args.insert(args.end(), {"-rtpflags", "h264_mode0"});
            }
            // ffmpeg cuts a group of blocks larger than a packet at a byte,
            // not at a macroblock, so it calls its H.261 packets experimental;
            // at CIF every group fits the packet size used here.
            if (settings_.kind == SenderKind::FfmpegH261) {
                args.insert(args.end(), {"-f_strict", "experimental"});
            }
            args.push_back("rtp://127.0.0.1:" + std::to_string(port) +
                           "?pkt_size=" + std::to_string(settings_.packetBytes) +
                           "&rtcpport=" + std::to_string(rtcpPort));
        }
        return process_.start(args, logPath());
    }

    // Waits for the sender to send its last picture and end; its exit code
    // (-1 when it had to be stopped).
    int waitEnd(int timeoutMs) { return process_.wait(timeoutMs); }
    void stop() { process_.stop(); }

    std::string sdp() const { return test_files::readFile(sdpPath()); }
    RtpMap rtpMap() const { return rtpMapOf(sdp()); }
    std::string log() const { return test_files::readFile(logPath()); }
    const SenderSettings& settings() const { return settings_; }
    std::string streamPath() const { return folder_ + "/sent." + rawFormat(); }

    // ffmpeg's decode of the stream sent, raw yuv420p pictures one after the
    // other; empty when it could not be decoded.
    std::string referencePictures() {
        const std::string out = folder_ + "/reference.yuv";
        if (!run({"ffmpeg", "-hide_banner", "-loglevel", "error", "-y", "-f", rawFormat(), "-i",
                  streamPath(), "-f", "rawvideo", "-pix_fmt", "yuv420p", out},
                 folder_ + "/reference.log")) {
            return {};
        }
        return test_files::readFile(out);
    }

private:
    const char* rawFormat() const {
        switch (settings_.kind) {
            case SenderKind::FfmpegH263Plus:
                return "h263";
            case SenderKind::FfmpegH261:
                return "h261";
            default:
                return "h264";
        }
    }
    std::string sdpPath() const { return folder_ + "/stream.sdp"; }
    std::string logPath() const { return folder_ + "/sender.log"; }

    void writeGstSdp(int port) const {
        std::ofstream(sdpPath()) << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=gst\nc=IN IP4 127.0.0.1\n"
                                 << "t=0 0\nm=video " << port << " RTP/AVP 96\n"
                                 << "a=rtpmap:96 H264/90000\na=fmtp:96 packetization-mode=1\n";
    }

    static bool run(const std::vector<std::string>& args, const std::string& log) {
        ChildProcess child;
        return child.start(args, log) && child.wait(60000) == 0;
    }

    std::string folder_;
    SenderSettings settings_;
    ChildProcess process_;
};

}  // namespace rtp_video_sender

#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The figures of a call between two corehost processes, read from what
// each host left behind: its marks (each delivery with the monotonic time
// and the loudspeaker's position), its loudspeaker's WAV, the far end's
// decoded pictures and the core's log.
namespace corehostcall {

// One delivery of a host: monotonic milliseconds, loudspeaker samples
// written by then, the JSON text.
struct Mark {
    long long ms = 0;
    long long samples = 0;
    std::string text;
};

// "<ms> <samples> <text>" lines; lines of another shape are skipped.
std::vector<Mark> readMarks(const std::string& path);

// The monotonic time of the first event of that name whose details hold
// the member with that text value (an empty member: any), or of the n-th
// response of that command (n from 0); -1 when there is none.
long long eventTime(const std::vector<Mark>& marks, const std::string& name,
                    const std::string& member = "", const std::string& value = "");
long long responseTime(const std::vector<Mark>& marks, const std::string& command, int nth = 0);

// A span of monotonic time [beginMs, endMs).
struct Span {
    long long beginMs = 0;
    long long endMs = 0;
    long long length() const { return endMs > beginMs ? endMs - beginMs : 0; }
};

// The tone's signal-to-noise ratio over the spans of a loudspeaker WAV.
// Each 20 ms block is fitted with the tone (and a constant) by least
// squares; what the fit leaves is noise. A block whose tone is more than
// 20 dB below the median block's counts the median block's tone power as
// noise too, so a gap in the sound lowers the figure as much as noise in
// its place would. marks place the spans on the file (the position of a
// mark plus the time since it, at the file's rate).
struct ToneFigures {
    bool measured = false;
    double snrDb = 0;
    double seconds = 0;  // measured
    int gaps = 0;        // blocks counted as lost
    std::string problem;
};
ToneFigures measureTone(const std::string& wavPath, const std::vector<Mark>& marks,
                        const std::vector<Span>& spans, double toneHz);
// The same over mono samples at rate.
ToneFigures measureTone(const std::vector<int16_t>& samples, int rate,
                        const std::vector<Mark>& marks, const std::vector<Span>& spans,
                        double toneHz);

// The decoded pictures of the far pattern within the spans: each picture's
// luma against the best of the pattern's frames (drawn at the picture's
// size), the PSNR of their mean squared error, and the pictures' rate.
struct PictureFigures {
    bool measured = false;
    double psnrDb = 0;
    double fps = 0;
    int pictures = 0;
    double seconds = 0;
    std::string size;
    std::string problem;
};
// heldAtStart: the picture on show as each span begins (the last one written
// before it) counts as well. The pictures are written only when they change,
// so a still picture, such as a shared screen, is written once, when it comes.
PictureFigures measurePictures(const std::string& y4mPath, const std::vector<Span>& spans,
                               bool heldAtStart = false);

// The luma of frame n of the file camera's pattern at width x height (the
// camera's grey ramp moving 8 steps a frame, scaled along x).
std::vector<uint8_t> patternLuma(int n, int width, int height);

// The keys a core's log says its calls received, in order ("[RFC2833]
// Received user input K ..." of the call handlers).
std::string receivedKeys(const std::string& logPath);

}  // namespace corehostcall

/*
 * Turns what a call left behind, its marks, loudspeaker WAV, decoded pictures and log, into
 * figures. readMarks() supplies the marks in which eventTime() and responseTime() look up a moment
 * in milliseconds. Spans on that same clock select what is measured: measureTone() converts them
 * to sample positions through a mark, measurePictures() compares them with the time noted for each
 * picture. Both return early with a problem text when there is nothing to measure.
 */
#include "CallMeasure.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "base/file/WavFile.h"
#include "devices/files/FileMediaDevices.h"

namespace corehostcall {

namespace {

constexpr double kBlockSeconds = 0.02;
constexpr double kGapDb = 20.0;

// The JSON text of a mark, or null when it does not parse.
nlohmann::json parsed(const std::string& text) {
    // With exceptions turned off, bad text yields a discarded value; callers must test is_object()
    // before reading members.
    return nlohmann::json::parse(text, nullptr, false);
}

// A span includes its beginning and excludes its end: 100 to 200 holds 100 but not 200.
bool inSpans(long long ms, const std::vector<Span>& spans) {
    for (const Span& span : spans)
        if (ms >= span.beginMs && ms < span.endMs) return true;
    return false;
}

}  // namespace

// A line is a time, a sample count and free text: "1200 57600 {...}" gives ms 1200, samples 57600
// and the JSON. Lines that do not begin with two numbers are skipped, and a file that cannot be
// opened gives no marks.
std::vector<Mark> readMarks(const std::string& path) {
    std::vector<Mark> marks;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        Mark mark;
        if (!(words >> mark.ms >> mark.samples)) continue;
        // Drops the one separator, so that the text starts at its first character.
        words.get();
        std::getline(words, mark.text);
        marks.push_back(std::move(mark));
    }
    return marks;
}

// Returns the time of the first match in the order of the marks, or -1. An empty member matches on
// the event's name alone.
long long eventTime(const std::vector<Mark>& marks, const std::string& name,
                    const std::string& member, const std::string& value) {
    for (const Mark& mark : marks) {
        const nlohmann::json j = parsed(mark.text);
        if (!j.is_object() || j.value("event", "") != name) continue;
        if (member.empty()) return mark.ms;
        const nlohmann::json& details = j["details"];
        if (!details.is_object() || !details.contains(member)) continue;
        const nlohmann::json& held = details[member];
        // Values that are not strings are compared as their JSON text, so the number 200 matches
        // "200" and a boolean matches "true".
        const std::string text = held.is_string() ? held.get<std::string>() : held.dump();
        if (text == value) return mark.ms;
    }
    return -1;
}

// nth counts from zero and only among answers to this command: 1 gives the second. An object with
// an "event" member is no answer, even if it names the command.
long long responseTime(const std::vector<Mark>& marks, const std::string& command, int nth) {
    for (const Mark& mark : marks) {
        const nlohmann::json j = parsed(mark.text);
        if (!j.is_object() || j.contains("event") || j.value("command", "") != command) continue;
        if (nth-- == 0) return mark.ms;
    }
    return -1;
}

ToneFigures measureTone(const std::string& wavPath, const std::vector<Mark>& marks,
                        const std::vector<Span>& spans, double toneHz) {
    std::vector<int16_t> samples;
    int rate = 0;
    if (!wav_file::read(wavPath, samples, rate) || rate <= 0) {
        ToneFigures figures;
        figures.problem = "no loudspeaker WAV at " + wavPath;
        return figures;
    }
    return measureTone(samples, rate, marks, spans, toneHz);
}

// Fits the tone to each 20 ms block of the spans and takes the energy of the fit as signal,
// whatever is left over as noise. Blocks where the tone drops out are charged extra below.
ToneFigures measureTone(const std::vector<int16_t>& samples, int rate,
                        const std::vector<Mark>& marks, const std::vector<Span>& spans,
                        double toneHz) {
    ToneFigures figures;
    if (rate <= 0 || samples.empty()) {
        figures.problem = "no sound to measure";
        return figures;
    }
    // The file's position at a time: from the mark nearest to the first
    // span's start among those taken while the loudspeaker was writing (it
    // writes in real time from its start on).
    const Mark* anchor = nullptr;
    for (const Mark& mark : marks) {
        if (mark.samples <= 0 || spans.empty()) continue;
        if (anchor == nullptr || std::llabs(mark.ms - spans.front().beginMs) <
                                     std::llabs(anchor->ms - spans.front().beginMs))
            anchor = &mark;
    }
    if (anchor == nullptr || spans.empty()) {
        figures.problem = "no marks to place the call on the loudspeaker's file";
        return figures;
    }
    const auto position = [&](long long ms) {
        // With a mark of 48000 samples at 5000 ms and a rate of 48000, 5100 ms lies at 48000 + 100
        // * 48000 / 1000 = 52800. Times well before the mark can come out negative, hence the
        // clamping below.
        return anchor->samples + (ms - anchor->ms) * rate / 1000;
    };
    // At 48000 Hz a block is 960 samples and holds 20 periods of a 1000 Hz tone. toneHz has to be
    // a multiple of 50 for the fit below to hold.
    const size_t block = static_cast<size_t>(rate * kBlockSeconds);
    std::vector<double> tone;
    std::vector<double> rest;
    for (const Span& span : spans) {
        const long long from = std::max<long long>(0, position(span.beginMs));
        const long long to =
            std::min<long long>(static_cast<long long>(samples.size()), position(span.endMs));
        // A remainder shorter than a block at a span's end is left out.
        for (long long at = from; at + static_cast<long long>(block) <= to; at += block) {
            // Least squares over cosine, sine and a constant: the block holds
            // a whole number of the tone's periods, so they are orthogonal.
            double c = 0, s = 0, mean = 0;
            for (size_t i = 0; i < block; ++i) {
                const double t = static_cast<double>(at + static_cast<long long>(i)) / rate;
                const double x = samples[static_cast<size_t>(at) + i];
                c += x * std::cos(2 * M_PI * toneHz * t);
                s += x * std::sin(2 * M_PI * toneHz * t);
                mean += x;
            }
            // Over whole periods the squared cosine sums to block / 2, so 2 / block turns the sums
            // into amplitudes; the constant needs only 1 / block.
            c *= 2.0 / block;
            s *= 2.0 / block;
            mean /= block;
            double fitted = 0, residual = 0;
            for (size_t i = 0; i < block; ++i) {
                const double t = static_cast<double>(at + static_cast<long long>(i)) / rate;
                const double model = c * std::cos(2 * M_PI * toneHz * t) +
                                     s * std::sin(2 * M_PI * toneHz * t) + mean;
                const double x = samples[static_cast<size_t>(at) + i];
                // The mean is taken out, so a constant offset counts neither as signal nor as
                // noise.
                fitted += (model - mean) * (model - mean);
                residual += (x - model) * (x - model);
            }
            tone.push_back(fitted);
            rest.push_back(residual);
        }
    }
    if (tone.empty()) {
        figures.problem = "the call's spans hold no sound on the loudspeaker's file";
        return figures;
    }
    // Sorting works on a copy, because tone[i] and rest[i] must keep describing the same block.
    std::vector<double> sorted = tone;
    std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
    const double median = sorted[sorted.size() / 2];
    double signal = 0, noise = 0;
    for (size_t i = 0; i < tone.size(); ++i) {
        signal += tone[i];
        noise += rest[i];
        // 20 dB is a factor of 100: a block is a gap when its tone energy is under a hundredth of
        // the median. A silent block leaves no residual and would cost nothing, so a typical
        // block's energy is added as noise. One silent block in 100 equal ones gives 99 to 1,
        // about 20 dB.
        if (tone[i] * std::pow(10.0, kGapDb / 10) < median || median <= 0) {
            noise += median;
            ++figures.gaps;
        }
    }
    figures.measured = true;
    figures.seconds = static_cast<double>(tone.size()) * kBlockSeconds;
    // No noise at all would make the ratio infinite, so 99 dB is given; the floor under signal
    // keeps the logarithm finite.
    figures.snrDb = noise <= 0 ? 99.0 : 10 * std::log10(std::max(signal, 1e-9) / noise);
    return figures;
}

// Builds the brightness of picture n of the test pattern: a ramp from left to right, the same in
// every row, shifted by 8 levels per picture.
std::vector<uint8_t> patternLuma(int n, int width, int height) {
    std::vector<uint8_t> luma(static_cast<size_t>(width) * height);
    for (int x = 0; x < width; ++x) {
        // Scales the column to the pattern's own width, so a stream sent at half that width is
        // compared with every second column.
        const int source = x * FileMediaDevices::kPatternWidth / width;
        // Values stay within 16 to 235 and wrap: for n = 1, column 215 gives 16 + 223 % 220 = 19.
        const uint8_t value = static_cast<uint8_t>(16 + (source + n * 8) % 220);
        for (int y = 0; y < height; ++y) luma[static_cast<size_t>(y) * width + x] = value;
    }
    return luma;
}

// Pairs the nth picture of the file with the nth time in its ".times" companion, then scores the
// pictures that fall within the spans.
PictureFigures measurePictures(const std::string& y4mPath, const std::vector<Span>& spans,
                               bool heldAtStart) {
    PictureFigures figures;
    std::FILE* video = std::fopen(y4mPath.c_str(), "rb");
    std::ifstream times(y4mPath + ".times");
    if (video == nullptr || !times) {
        if (video != nullptr) std::fclose(video);
        figures.problem = "no decoded pictures at " + y4mPath;
        return figures;
    }
    // The pictures on show as the spans begin, by their place in the file.
    std::vector<long long> written;
    for (long long ms = 0; times >> ms;) written.push_back(ms);
    std::vector<bool> held(written.size(), false);
    if (heldAtStart) {
        for (const Span& span : spans) {
            size_t shown = written.size();
            // Finds the last picture written before the span. With times 100, 140 and 180 and a
            // span from 150, it is the one at 140; without an earlier picture, none is marked. The
            // times must ascend, as the search stops at the first later one.
            for (size_t i = 0; i < written.size() && written[i] < span.beginMs; ++i) shown = i;
            if (shown < written.size()) held[shown] = true;
        }
    }
    size_t index = 0;
    int width = 0, height = 0;
    std::vector<std::vector<uint8_t>> references;
    std::vector<uint8_t> frame;
    double squares = 0;
    double samples = 0;
    char header[256];
    while (std::fgets(header, sizeof header, video) != nullptr) {
        // A stream header can come again in mid-file with another size, so the references are
        // rebuilt for each.
        if (std::strncmp(header, "YUV4MPEG2", 9) == 0) {
            int w = 0, h = 0;
            if (std::sscanf(header, "YUV4MPEG2 W%d H%d", &w, &h) != 2 || w <= 0 || h <= 0 ||
                w > 8192 || h > 8192)
                break;
            width = w;
            height = h;
            references.clear();
            for (int n = 0; n < FileMediaDevices::kPatternFrames; ++n)
                references.push_back(patternLuma(n, w, h));
            continue;
        }
        // Anything unexpected ends the reading, but the pictures measured so far still count.
        if (std::strncmp(header, "FRAME", 5) != 0 || width == 0) break;
        // A picture is full-size brightness followed by two quarter-size colour planes: 640x480
        // takes 460800 bytes. The colour is read only to reach the next picture.
        frame.resize(static_cast<size_t>(width) * height * 3 / 2);
        if (std::fread(frame.data(), 1, frame.size(), video) != frame.size()) break;
        if (index >= written.size()) break;
        const long long ms = written[index];
        const bool shown = held[index];
        // Advances before the filter below, or skipped pictures would shift all later times.
        ++index;
        if (!shown && !inSpans(ms, spans)) continue;
        // Which pattern picture was sent is not known, so the closest one counts. Repeated or
        // reordered pictures therefore do not lower the PSNR.
        double best = -1;
        for (const std::vector<uint8_t>& reference : references) {
            double error = 0;
            for (size_t i = 0; i < reference.size(); ++i) {
                const double d = static_cast<double>(frame[i]) - reference[i];
                error += d * d;
            }
            if (best < 0 || error < best) best = error;
        }
        // Errors are pooled over all pictures, so the PSNR comes from their common mean and not
        // from an average of decibels.
        squares += best;
        samples += static_cast<double>(width) * height;
        ++figures.pictures;
        // The measured pictures' size, not that of a later stream in the file.
        figures.size = std::to_string(width) + "x" + std::to_string(height);
    }
    std::fclose(video);
    // The rate is taken over the spans' whole length, so a frozen picture lowers it: 50 pictures
    // in 2000 ms give 25 fps.
    double seconds = 0;
    for (const Span& span : spans) seconds += static_cast<double>(span.length()) / 1000.0;
    figures.seconds = seconds;
    if (figures.pictures == 0 || seconds <= 0) {
        figures.problem = "no decoded picture within the call";
        return figures;
    }
    figures.measured = true;
    figures.fps = figures.pictures / seconds;
    const double mse = squares / samples;
    // A mean squared error of 6.5025 gives 40 dB; identical pictures would give infinity and get
    // 99 instead.
    figures.psnrDb = mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
    return figures;
}

std::string receivedKeys(const std::string& logPath) {
    static const std::string kMarker = "[RFC2833] Received user input ";
    std::ifstream in(logPath);
    std::string keys;
    for (std::string line; std::getline(in, line);) {
        const size_t at = line.find(kMarker);
        if (at == std::string::npos) continue;
        const size_t begin = at + kMarker.size();
        // Takes the text up to the next space, or to the line's end if there is none. Each line
        // adds at most one entry, in log order.
        keys += line.substr(begin, line.find(' ', begin) - begin);
    }
    return keys;
}

}  // namespace corehostcall

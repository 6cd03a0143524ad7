/*
 * Scores how far a processed 16-bit signal lies from its reference, in dB, and finds the delay
 * between the two. The spectral measures cut windowed frames with framePower and compare levels
 * from levelDb, floored so that near-silent bins cannot dominate. The delay searches go through
 * crossCorrelation, which multiplies spectra instead of summing lag by lag. Both paths rest on
 * complexFft, which needs a power-of-two length, so callers size their buffers with
 * nextPowerOfTwo. No state is kept between calls.
 */
#include "testsupport/AudioQuality.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace {

constexpr double kQualityPi = 3.14159265358979323846;
// Power floor per bin (see the header).
constexpr double kPowerFloor = 1.0;
// The correlation coefficients from which a piece is taken to match: near
// the previous lag, and (where speech's periodicity could fool a wide
// search) anywhere.
constexpr double kGoodMatch = 0.5;
constexpr double kSureMatch = 0.9;

using Complex = std::complex<double>;

// Doubles from 1, so 160 gives 256, 256 stays 256, and 0 gives 1.
size_t nextPowerOfTwo(size_t n) {
    size_t size = 1;
    while (size < n) size <<= 1;
    return size;
}

// Power spectrum (bins 0..N/2) of length samples from start, Hann-windowed
// and zero-padded to size.
std::vector<double> framePower(const std::vector<int16_t>& signal, size_t start, size_t length,
                               size_t size) {
    // Entries past length stay zero, which is the padding. The caller must make sure that start +
    // length fits in signal, as the loop does not check.
    std::vector<Complex> data(size);
    for (size_t i = 0; i < length; ++i) {
        // The half-sample offset makes the window symmetric with no zero weight: a length of 4
        // gives about 0.146, 0.854, 0.854, 0.146.
        const double window = 0.5 - 0.5 * std::cos(2 * kQualityPi * (static_cast<double>(i) + 0.5) /
                                                   static_cast<double>(length));
        data[i] = signal[start + i] * window;
    }
    complexFft(data, false);
    // The input is real, so the upper half of the spectrum mirrors the lower and size / 2 + 1 bins
    // hold all of it: 129 for a size of 256.
    std::vector<double> power(size / 2 + 1);
    for (size_t k = 0; k < power.size(); ++k) power[k] = std::norm(data[k]);
    return power;
}

// The floor must be positive: it keeps log10 away from zero when a bin holds no power.
double levelDb(double power, double floor) {
    return 10.0 * std::log10(std::max(power, floor));
}

// Negative below roughly 40 Hz, so a caller that uses it as a band index has to clamp it. 1000 Hz
// gives about 8.53.
double barkOf(double hz) {
    return 26.81 * hz / (1960.0 + hz) - 0.53;
}

}  // namespace

void complexFft(std::vector<std::complex<double>>& data, bool inverse) {
    const size_t n = data.size();
    // Puts the data in bit-reversed order, which the in-place butterflies below need. j counts up
    // with its carry running down from the top bit: for n = 8 it takes 4, 2, 6, 1, 5, 3, 7.
    for (size_t i = 1, j = 0; i < n; ++i) {
        size_t bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        // Swapping only when i < j exchanges each pair once; without the test the second visit
        // would undo the first.
        if (i < j) std::swap(data[i], data[j]);
    }
    // Merges blocks of 2, 4, 8 and so on up to n. Lengths 0 and 1 skip the loop and are left as
    // they are.
    for (size_t length = 2; length <= n; length <<= 1) {
        const double angle = 2 * kQualityPi / static_cast<double>(length) * (inverse ? 1 : -1);
        const std::complex<double> step(std::cos(angle), std::sin(angle));
        for (size_t start = 0; start < n; start += length) {
            // w restarts at 1 in each block, so the rounding error of the repeated multiplication
            // does not build up across blocks.
            std::complex<double> w(1.0, 0.0);
            for (size_t k = 0; k < length / 2; ++k) {
                const std::complex<double> a = data[start + k];
                const std::complex<double> b = data[start + k + length / 2] * w;
                data[start + k] = a + b;
                data[start + k + length / 2] = a - b;
                w *= step;
            }
        }
    }
    if (inverse) {
        for (std::complex<double>& value : data) value /= static_cast<double>(n);
    }
}

double logSpectralDistanceDb(const std::vector<int16_t>& reference,
                             const std::vector<int16_t>& test, const std::vector<int>& frameStarts,
                             int frameLength) {
    if (frameLength <= 0) return -1;
    const size_t length = static_cast<size_t>(frameLength);
    const size_t size = nextPowerOfTwo(length);
    struct Frame {
        std::vector<double> pr, pt;
        // Summed from the reference spectrum alone, so the level of test has no say in which
        // frames count.
        double energy;
    };
    // Frames are kept because the floor and the silence threshold depend on the loudest bin and
    // frame, known only after the first pass.
    std::vector<Frame> frames;
    double loudestBin = 0, loudestFrame = 0;
    for (int start : frameStarts) {
        if (start < 0) continue;
        const size_t first = static_cast<size_t>(start);
        if (first + length > reference.size() || first + length > test.size()) continue;
        Frame frame{framePower(reference, first, length, size),
                    framePower(test, first, length, size), 0.0};
        for (double p : frame.pr) {
            frame.energy += p;
            loudestBin = std::max(loudestBin, p);
        }
        loudestFrame = std::max(loudestFrame, frame.energy);
        frames.push_back(std::move(frame));
    }
    // Both signals share this floor, so a bin that lies below it in both adds no difference.
    const double floor = std::max(kPowerFloor, loudestBin * 1e-6);
    double sum = 0;
    int counted = 0;
    for (const Frame& frame : frames) {
        // With <= an all-zero reference drops out too (0 <= 0), and the result is then -1.
        if (frame.energy <= loudestFrame * 1e-5) continue;
        double squares = 0;
        for (size_t k = 0; k < frame.pr.size(); ++k) {
            const double d = levelDb(frame.pr[k], floor) - levelDb(frame.pt[k], floor);
            squares += d * d;
        }
        sum += std::sqrt(squares / static_cast<double>(frame.pr.size()));
        ++counted;
    }
    return counted == 0 ? -1 : sum / counted;
}

double barkSpectralDistortionDb(const std::vector<int16_t>& reference,
                                const std::vector<int16_t>& test, int sampleRate) {
    if (sampleRate <= 0) return -1;
    const size_t length = static_cast<size_t>(sampleRate / 50);  // 20 ms
    const size_t hop = length / 2;
    const size_t total = std::min(reference.size(), test.size());
    if (length == 0 || total < length) return -1;
    const size_t size = nextPowerOfTwo(length);
    const size_t bins = size / 2 + 1;
    // Band of every bin: whole Barks from 0.
    std::vector<int> bandOf(bins);
    int bands = 0;
    for (size_t k = 0; k < bins; ++k) {
        const double hz = static_cast<double>(k) * sampleRate / static_cast<double>(size);
        // The clamp puts the lowest bins, whose Bark value is negative, into band 0. At 8000 Hz
        // and a size of 256, bin 32 is 1000 Hz and goes to band 8.
        bandOf[k] = std::max(0, static_cast<int>(std::floor(barkOf(hz))));
        bands = std::max(bands, bandOf[k] + 1);
    }
    std::vector<int> binsInBand(static_cast<size_t>(bands), 0);
    for (int band : bandOf) ++binsInBand[static_cast<size_t>(band)];

    struct Frame {
        double energy;
        std::vector<double> lr, lt;
    };
    std::vector<Frame> frames;
    double loudest = 0;
    for (size_t start = 0; start + length <= total; start += hop) {
        const std::vector<double> pr = framePower(reference, start, length, size);
        const std::vector<double> pt = framePower(test, start, length, size);
        std::vector<double> br(static_cast<size_t>(bands), 0.0),
            bt(static_cast<size_t>(bands), 0.0);
        double energy = 0;
        for (size_t k = 0; k < bins; ++k) {
            br[static_cast<size_t>(bandOf[k])] += pr[k];
            bt[static_cast<size_t>(bandOf[k])] += pt[k];
            energy += pr[k];
        }
        Frame frame{energy, {}, {}};
        for (size_t b = 0; b < br.size(); ++b) {
            // A band can be narrower than the bin spacing and hold no bin. Comparing it would add
            // a zero difference and pull the mean down.
            if (binsInBand[b] == 0) continue;
            // The floor grows with the band, as its power is a sum over bins: three bins give a
            // floor of 3.0.
            const double floor = kPowerFloor * binsInBand[b];
            frame.lr.push_back(levelDb(br[b], floor));
            frame.lt.push_back(levelDb(bt[b], floor));
        }
        loudest = std::max(loudest, energy);
        frames.push_back(std::move(frame));
    }
    double squares = 0;
    size_t count = 0;
    for (const Frame& frame : frames) {
        if (frame.energy <= loudest * 1e-6 || frame.energy <= 0) continue;
        for (size_t b = 0; b < frame.lr.size(); ++b) {
            const double d = frame.lr[b] - frame.lt[b];
            squares += d * d;
            ++count;
        }
    }
    // Both silent throughout: nothing to tell them apart.
    if (count == 0) return loudest == 0 ? 0.0 : -1;
    // Squares are pooled over all frames before the root, whereas logSpectralDistanceDb averages
    // one root per frame. Two frames that differ by 0 and 10 dB throughout give about 7.1 here and
    // 5 there.
    return std::sqrt(squares / static_cast<double>(count));
}

namespace {

// sum_n reference[n] * test[n + lag] for lag = minLag..maxLag, by FFT.
std::vector<double> crossCorrelation(const std::vector<int16_t>& reference,
                                     const std::vector<int16_t>& test, int minLag, int maxLag) {
    // maxLag must not be below minLag, or this size is wrong; both callers see to that.
    std::vector<double> out(static_cast<size_t>(maxLag - minLag + 1), 0.0);
    // Padding to the sum of both lengths keeps the circular correlation from wrapping one signal's
    // end onto the other's start.
    const size_t span = reference.size() + test.size();
    const size_t size = nextPowerOfTwo(span);
    std::vector<Complex> a(size), b(size);
    for (size_t i = 0; i < reference.size(); ++i) a[i] = reference[i];
    for (size_t i = 0; i < test.size(); ++i) b[i] = test[i];
    complexFft(a, false);
    complexFft(b, false);
    // Conjugating the reference's spectrum turns convolution into correlation and fixes the sign:
    // a positive lag means that test comes later.
    for (size_t k = 0; k < size; ++k) a[k] = std::conj(a[k]) * b[k];
    complexFft(a, true);
    for (int lag = minLag; lag <= maxLag; ++lag) {
        // Negative lags sit at the end of the circular result: with a size of 1024, lag -3 is read
        // at 1021.
        const long long index = lag >= 0 ? lag : static_cast<long long>(size) + lag;
        // Lags beyond the transform have no overlap and keep their 0.
        if (index < 0 || index >= static_cast<long long>(size)) continue;
        out[static_cast<size_t>(lag - minLag)] = a[static_cast<size_t>(index)].real();
    }
    return out;
}

}  // namespace

int alignmentLag(const std::vector<int16_t>& reference, const std::vector<int16_t>& test,
                 int minLag, int maxLag) {
    if (maxLag < minLag || reference.empty() || test.empty()) return 0;
    const std::vector<double> corr = crossCorrelation(reference, test, minLag, maxLag);
    int best = minLag;
    double bestValue = -1e300;
    for (int lag = minLag; lag <= maxLag; ++lag) {
        const double value = corr[static_cast<size_t>(lag - minLag)];
        // The strict comparison keeps the smallest lag among equals, so an all-zero signal yields
        // minLag.
        if (value > bestValue) {
            bestValue = value;
            best = lag;
        }
    }
    return best;
}

std::vector<int16_t> shifted(const std::vector<int16_t>& test, int lag, size_t length) {
    std::vector<int16_t> out(length, 0);
    for (size_t i = 0; i < length; ++i) {
        // Takes the lag with the sign alignmentLag returns: lag 3 puts test[3] at out[0], lag -2
        // puts test[0] at out[2].
        const long long source = static_cast<long long>(i) + lag;
        if (source >= 0 && source < static_cast<long long>(test.size())) {
            out[i] = test[static_cast<size_t>(source)];
        }
    }
    return out;
}

double bandLevelDb(const std::vector<int16_t>& signal, int sampleRate, double loHz, double hiHz) {
    if (sampleRate <= 0) return -200;
    const size_t length = static_cast<size_t>(sampleRate / 50);
    const size_t size = nextPowerOfTwo(length);
    double sum = 0;
    size_t count = 0;
    for (size_t start = 0; length > 0 && start + length <= signal.size(); start += length / 2) {
        const std::vector<double> power = framePower(signal, start, length, size);
        for (size_t k = 0; k < power.size(); ++k) {
            const double hz = static_cast<double>(k) * sampleRate / static_cast<double>(size);
            // The upper edge is excluded, so adjoining bands never count the same bin twice.
            if (hz < loHz || hz >= hiHz) continue;
            sum += power[k];
            ++count;
        }
    }
    // Also reached when no bin falls inside the band or the band holds no power, where the
    // logarithm would have no finite value.
    if (count == 0 || sum <= 0) return -200;
    return 10.0 * std::log10(sum / static_cast<double>(count));
}

double rmsLevelDb(const std::vector<int16_t>& signal) {
    double sum = 0;
    for (int16_t s : signal) sum += static_cast<double>(s) * s;
    if (signal.empty() || sum <= 0) return -200;
    // Works on the mean square, so 10 log10 equals 20 log10 of the RMS: a constant 16384 gives
    // 0.25 of full scale, about -6 dB.
    return 10.0 * std::log10(sum / static_cast<double>(signal.size()) / (32768.0 * 32768.0));
}

namespace {

// The lag within lag - radius .. lag + radius at which test best matches the
// piece of reference at start (normalised cross-correlation); its
// correlation coefficient goes to *coefficient.
int bestPieceLag(const std::vector<int16_t>& piece, double pieceEnergy,
                 const std::vector<int16_t>& test, size_t start, int lag, int radius,
                 double* coefficient) {
    const size_t length = piece.size();
    const long first = static_cast<long>(start) + lag - radius;
    // Long enough for the piece at each of 2 * radius + 1 offsets: 160 samples and a radius of 40
    // take 240. Places outside test stay zero.
    std::vector<int16_t> window(length + 2 * static_cast<size_t>(radius), 0);
    for (size_t i = 0; i < window.size(); ++i) {
        const long at = first + static_cast<long>(i);
        if (at >= 0 && at < static_cast<long>(test.size()))
            window[i] = test[static_cast<size_t>(at)];
    }
    const std::vector<double> corr = crossCorrelation(piece, window, 0, 2 * radius);
    // Running sums of squares give the energy under the piece at any offset by one subtraction.
    std::vector<double> prefix(window.size() + 1, 0.0);
    for (size_t i = 0; i < window.size(); ++i) {
        prefix[i + 1] = prefix[i] + static_cast<double>(window[i]) * window[i];
    }
    int best = 0;
    double bestValue = -1e300;
    for (int k = 0; k <= 2 * radius; ++k) {
        const double e = prefix[static_cast<size_t>(k) + length] - prefix[static_cast<size_t>(k)];
        // The added 1.0 keeps the divisor above zero where the window is silent, so such a lag
        // scores about 0 instead of NaN.
        const double value = corr[static_cast<size_t>(k)] / std::sqrt(e * pieceEnergy + 1.0);
        if (value > bestValue) {
            bestValue = value;
            best = k;
        }
    }
    *coefficient = bestValue;
    // Offset 0 in the window stands for lag - radius: lag 100, radius 40 and best 55 give 115.
    return lag + best - radius;
}

}  // namespace

std::vector<int16_t> alignedPiecewise(const std::vector<int16_t>& reference,
                                      const std::vector<int16_t>& test, int segmentLength,
                                      int searchRadius, int initialLag, std::vector<int>* lags,
                                      int wideRadius) {
    std::vector<int16_t> out(reference.size(), 0);
    if (segmentLength <= 0) return out;
    int lag = initialLag;
    for (size_t start = 0; start < reference.size(); start += static_cast<size_t>(segmentLength)) {
        const size_t length =
            std::min(static_cast<size_t>(segmentLength), reference.size() - start);
        const std::vector<int16_t> piece(reference.begin() + static_cast<long>(start),
                                         reference.begin() + static_cast<long>(start + length));
        double energy = 0;
        for (int16_t s : piece) energy += static_cast<double>(s) * s;
        // Below about -60 dBFS the correlation says nothing.
        if (energy > static_cast<double>(length) * 1000.0) {
            double coefficient = 0;
            // Normalised by the energy of the test samples each lag takes,
            // so that a louder stretch of test does not pull the lag to it.
            int found = bestPieceLag(piece, energy, test, start, lag, searchRadius, &coefficient);
            // A poor match: either this piece of test is not the reference
            // at all (concealed audio), or the delay jumped further (silence
            // compressed away, say). A good match further away is taken;
            // without one the lag stays, so that concealed pieces do not
            // lead the search astray.
            if (coefficient < kGoodMatch) {
                found = lag;
                // The default wideRadius of 0 turns the wide search off.
                if (wideRadius > searchRadius) {
                    double wide = 0;
                    const int far =
                        bestPieceLag(piece, energy, test, start, lag, wideRadius, &wide);
                    if (wide >= kSureMatch) found = far;
                }
            }
            // The next segment searches around this lag, so a slow drift can be followed well
            // beyond searchRadius in total.
            lag = found;
        }
        // Silent segments add an entry too, which keeps one per segment. Entries are appended; the
        // vector is not cleared first.
        if (lags != nullptr) lags->push_back(lag);
        for (size_t i = 0; i < length; ++i) {
            const long at = static_cast<long>(start + i) + lag;
            if (at >= 0 && at < static_cast<long>(test.size()))
                out[start + i] = test[static_cast<size_t>(at)];
        }
    }
    return out;
}

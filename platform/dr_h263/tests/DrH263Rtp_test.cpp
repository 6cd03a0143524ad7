// The kit's picture-header reader, its RFC 2190 and RFC 4629 packetisers and
// the depacketiser, against pictures made by libavcodec's own H.263 coders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/dr_h263/DrH263Codec.h"
#include "platform/dr_h263/DrH263Picture.h"
#include "platform/dr_h263/DrH263Rtp.h"
#include "support/AvHeaders.h"

namespace drh263_test {

// Builds test headers field by field, most significant bit first, the mirror image of the parser's
// bit reader. put returns the object so that a header reads as one chain in bit order.
class HeaderBits {
public:
    HeaderBits& put(uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) {
            // A fresh zero byte is added whenever the previous one is full, so just the one bits
            // need setting afterwards.
            if (bit_ % 8 == 0) bytes_.push_back(0);
            if ((value >> i) & 1u)
                bytes_.back() = static_cast<uint8_t>(bytes_.back() | (0x80 >> (bit_ % 8)));
            ++bit_;
        }
        return *this;
    }
    // 0x20 in 22 bits is the start code: 16 zeros, then 100000. The closing 0x10 in 5 bits gives
    // the 1 and 0 that the parser insists on, followed by the three flags it skips. A tr above 255
    // keeps its low eight bits.
    HeaderBits& psc(uint32_t tr) { return put(0x20, 22).put(tr, 8).put(0x10, 5); }
    std::vector<uint8_t> done() {
        // The 16 zero bits put data behind the last field. They are added again if done() is
        // called twice.
        put(0, 16);
        return bytes_;
    }

private:
    std::vector<uint8_t> bytes_;
    int bit_ = 0;
};

// Parses three headers built by hand and compares them with a table of expected fields, then tries
// inputs that must come back invalid. Each put in the chains stands for one field or a run of
// neighbouring fields, so inserting or dropping one shifts everything after it.
TEST(DrH263Picture, HeaderFieldsTable) {
    // Baseline CIF inter picture with D and F; PQUANT 9.
    std::vector<uint8_t> baseline = HeaderBits()
                                        .psc(77)
                                        .put(3, 3)
                                        .put(1, 1)
                                        .put(1, 1)
                                        .put(0, 1)
                                        .put(1, 1)
                                        .put(0, 1)
                                        .put(9, 5)
                                        .put(0, 2)
                                        .done();
    // Extended: custom 320x240, custom clock 1001 x 120, D I J T, P picture, ETR 1.
    std::vector<uint8_t> plus = HeaderBits()
                                    .psc(0x2A)
                                    .put(7, 3)
                                    .put(1, 3)
                                    .put(6, 3)
                                    .put(1, 1)
                                    .put(0x1, 1)
                                    .put(0, 1)
                                    .put(0, 1)
                                    .put(1, 1)
                                    .put(1, 1)
                                    .put(0, 4)
                                    .put(1, 1)
                                    .put(8, 4)
                                    .put(1, 3)
                                    .put(0, 2)
                                    .put(1, 1)
                                    .put(1, 3)
                                    .put(0, 1)
                                    .put(1, 4)
                                    .put(79, 9)
                                    .put(1, 1)
                                    .put(60, 9)
                                    .put(1, 1)
                                    .put(120, 7)
                                    .put(1, 2)
                                    .done();
    // UFEP 0 after it: an I picture that repeats nothing; ETR 2.
    std::vector<uint8_t> repeat = HeaderBits()
                                      .psc(5)
                                      .put(7, 3)
                                      .put(0, 3)
                                      .put(0, 3)
                                      .put(0, 3)
                                      .put(1, 3)
                                      .put(0, 1)
                                      .put(2, 2)
                                      .done();
    // Not a picture start; a forbidden source format 0.
    std::vector<uint8_t> notStart = {0, 0, 0x40, 0, 0};
    // The start code and marker bits are correct here, so it is the format value 0 alone that
    // makes the parser stop.
    std::vector<uint8_t> badFormat = HeaderBits().psc(1).put(0, 3).put(0, 9).done();

    const dr::H263PictureInfo b =
        dr::parseH263PictureHeader(baseline.data(), baseline.size(), nullptr);
    const dr::H263PictureInfo p = dr::parseH263PictureHeader(plus.data(), plus.size(), nullptr);
    // The third header is parsed with p as its predecessor. Size, clock and annexes D, I, J and T
    // have to come from there, while the picture type and temporal reference are its own: 2 << 8 |
    // 5 = 0x205.
    const dr::H263PictureInfo r = dr::parseH263PictureHeader(repeat.data(), repeat.size(), &p);
    struct Row {
        const char* name;
        dr::H263PictureInfo info;
        bool valid;
        int tr, width, height;
        char letter;
        uint32_t annexes;
        int frequency, divisor;
    };
    // Repeats the parser's annex layout, where 'D' is bit 3, so that the expected masks can be
    // written by letter.
    auto bit = [](char c) { return 1u << (c - 'A'); };
    const Row rows[] = {
        {"baseline", b, true, 77, 352, 288, 'p', bit('D') | bit('F'), 30000, 1001},
        {"extended", p, true, 0x12A, 320, 240, 'P', bit('D') | bit('I') | bit('J') | bit('T'),
         1800000, 1001 * 120},
        {"repeat", r, true, 0x205, 320, 240, 'I', bit('D') | bit('I') | bit('J') | bit('T'),
         1800000, 1001 * 120},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.info.valid, row.valid);
        EXPECT_EQ(row.info.temporalReference, row.tr);
        EXPECT_EQ(row.info.width, row.width);
        EXPECT_EQ(row.info.height, row.height);
        EXPECT_EQ(row.info.typeLetter(), row.letter);
        EXPECT_EQ(row.info.annexes, row.annexes);
        EXPECT_EQ(row.info.clockFrequency, row.frequency);
        EXPECT_EQ(row.info.clockDivisor, row.divisor);
    }
    EXPECT_EQ(b.quant, 9);
    EXPECT_TRUE(p.extendedTemporalReference);
    // The third byte 0x40 lacks the leading one bit of a start code, so nothing is parsed.
    EXPECT_FALSE(dr::parseH263PictureHeader(notStart.data(), notStart.size(), nullptr).valid);
    EXPECT_FALSE(dr::parseH263PictureHeader(badFormat.data(), badFormat.size(), nullptr).valid);
    // UFEP 0 with nothing to repeat from.
    EXPECT_FALSE(dr::parseH263PictureHeader(repeat.data(), repeat.size(), nullptr).valid);
    // Cut short inside the header.
    EXPECT_FALSE(dr::parseH263PictureHeader(plus.data(), 6, nullptr).valid);
}

// Checks mode A against bytes worked out by hand, then mode B by writing a header and reading it
// back. The first part pins the layout itself; the second would not notice the writer and the
// reader sharing the same mistake.
TEST(DrH263Rtp, Rfc2190HeadersFieldByField) {
    dr::Rfc2190Header a;
    a.mode = 'A';
    a.sbit = 0;
    a.ebit = 3;
    a.src = 3;
    a.i = 1;
    a.u = 1;
    a.a = 1;
    a.tr = 0xC5;
    uint8_t out[8] = {};
    ASSERT_EQ(dr::writeRfc2190Header(a, out), 4);
    // F P SBIT EBIT | SRC I U S A R | R DBQ TRB | TR
    EXPECT_EQ(out[0], 0x03);
    // SRC 3 gives 0x60, I 0x10, U 0x08 and A 0x02, together 0x7A; S is left at 0.
    EXPECT_EQ(out[1], 0x7A);
    EXPECT_EQ(out[2], 0x00);
    EXPECT_EQ(out[3], 0xC5);

    struct Row {
        int sbit, ebit, src, quant, gobn, mba, hmv1, vmv1, hmv2, vmv2;
    };
    // The rows sit on the field limits: vectors from -64 to 63, mba 511, gobn 31, quant 31, and
    // sbit and ebit 7. A mask or shift that is one bit off shows up as a changed neighbour.
    const Row rows[] = {{5, 2, 2, 31, 17, 395, -64, 63, 0, -1},
                        {1, 0, 3, 1, 0, 0, 1, -1, -32, 31},
                        {7, 7, 7, 16, 31, 511, 63, -64, 5, -5}};
    for (const Row& row : rows) {
        dr::Rfc2190Header h;
        h.mode = 'B';
        h.sbit = row.sbit;
        h.ebit = row.ebit;
        h.src = row.src;
        h.i = 1;
        h.quant = row.quant;
        h.gobn = row.gobn;
        h.mba = row.mba;
        h.hmv1 = row.hmv1;
        h.vmv1 = row.vmv1;
        h.hmv2 = row.hmv2;
        h.vmv2 = row.vmv2;
        ASSERT_EQ(dr::writeRfc2190Header(h, out), 8);
        // Both top bits matter, since F 1 with P 1 would be read as mode C.
        EXPECT_EQ(out[0] >> 6, 2);  // F 1, P 0
        dr::Rfc2190Header back;
        ASSERT_TRUE(dr::readRfc2190Header(out, 8, back));
        EXPECT_EQ(back.mode, 'B');
        EXPECT_EQ(back.sbit, row.sbit);
        EXPECT_EQ(back.ebit, row.ebit);
        EXPECT_EQ(back.src, row.src);
        EXPECT_EQ(back.quant, row.quant);
        EXPECT_EQ(back.gobn, row.gobn);
        EXPECT_EQ(back.mba, row.mba);
        EXPECT_EQ(back.i, 1);
        EXPECT_EQ(back.hmv1, row.hmv1);
        EXPECT_EQ(back.vmv1, row.vmv1);
        EXPECT_EQ(back.hmv2, row.hmv2);
        EXPECT_EQ(back.vmv2, row.vmv2);
    }
    // out still holds the mode B header of the last row, so one byte fewer must be refused.
    EXPECT_FALSE(dr::readRfc2190Header(out, 7, a));  // mode B needs 8 bytes
}

// A textured picture that moves: diagonal stripes, a bright box, chroma ramps.
void drPattern(int n, int w, int h, std::vector<uint8_t>& out) {
    // Planar 4:2:0: a full luma plane and two quarter-size chroma planes, 152064 bytes for 352 x
    // 288.
    out.resize(static_cast<size_t>(w) * h * 3 / 2);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The two waves add at most 100 to either side of 128, so the value stays between 28
            // and 228 and needs no clamping. The picture number n shifts the phase, which gives
            // the encoder motion to code.
            int v = 128 + static_cast<int>(60 * std::sin((x + 2 * n) * 0.15) +
                                           40 * std::cos((y - n) * 0.11));
            // The box is 39 pixels wide and high, as both comparisons are strict, and moves three
            // pixels to the right per picture.
            if (x > w / 4 + 3 * n && x < w / 4 + 3 * n + 40 && y > h / 3 && y < h / 3 + 40) v = 235;
            out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(v);
        }
    uint8_t* u = out.data() + static_cast<size_t>(w) * h;
    uint8_t* v = u + static_cast<size_t>(w) * h / 4;
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w / 2; ++x) {
            // Chroma stays in range as well: 100 to 149 here and 111 to 150 in the line below.
            u[y * (w / 2) + x] = static_cast<uint8_t>(100 + (x + n) % 50);
            v[y * (w / 2) + x] = static_cast<uint8_t>(150 - y % 40);
        }
}

double drPsnr(const uint8_t* a, const uint8_t* b, size_t n) {
    double sum = 0;
    for (size_t i = 0; i < n; ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    // Identical data would divide by zero, so it is given the fixed value 99. A mean squared error
    // of 64 gives about 30 dB, roughly the lower limit used for undamaged pictures below.
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sum);
}

// Bare libavcodec: whole pictures in, I420 out.
class BareDecoder {
public:
    BareDecoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H263);
        context_ = avcodec_alloc_context3(codec);
        avcodec_open2(context_, codec, nullptr);
        parser_ = av_parser_init(AV_CODEC_ID_H263);
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
    }
    ~BareDecoder() {
        av_parser_close(parser_);
        avcodec_free_context(&context_);
        av_packet_free(&packet_);
        av_frame_free(&frame_);
    }
    // Every picture of a stream, split by libavcodec's parser.
    std::vector<std::vector<uint8_t>> decodeStream(const std::vector<uint8_t>& stream) {
        std::vector<std::vector<uint8_t>> out;
        const uint8_t* p = stream.data();
        int left = static_cast<int>(stream.size());
        for (;;) {
            uint8_t* data = nullptr;
            int size = 0;
            // The parser recognises the end of a picture by what follows it, so a call may consume
            // input without returning a picture, and the data it does return may come from earlier
            // calls.
            const int used = av_parser_parse2(parser_, context_, &data, &size, p, left,
                                              AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
            p += used;
            left -= used;
            if (size > 0) decode(data, size, out);
            if (left == 0 && size == 0) {
                // An empty input makes the parser hand over the last picture, which has no
                // following start code to end it.
                av_parser_parse2(parser_, context_, &data, &size, nullptr, 0, AV_NOPTS_VALUE,
                                 AV_NOPTS_VALUE, 0);
                if (size > 0) decode(data, size, out);
                break;
            }
        }
        return out;
    }

private:
    void decode(const uint8_t* data, int size, std::vector<std::vector<uint8_t>>& out) {
        // The packet gets its own buffer, with the input padding libavcodec requires behind the
        // data; the bytes from the parser are copied into it.
        av_new_packet(packet_, size);
        std::memcpy(packet_->data, data, static_cast<size_t>(size));
        avcodec_send_packet(context_, packet_);
        // The decoder keeps its own reference to what it needs, so the packet can be emptied at
        // once and used again for the next picture.
        av_packet_unref(packet_);
        while (avcodec_receive_frame(context_, frame_) == 0) {
            std::vector<uint8_t> pic;
            for (int plane = 0; plane < 3; ++plane) {
                // Chroma planes have half the width and height. Rows are copied one by one because
                // linesize can be larger than the visible width.
                const int w = plane == 0 ? frame_->width : frame_->width / 2;
                const int h = plane == 0 ? frame_->height : frame_->height / 2;
                for (int y = 0; y < h; ++y)
                    pic.insert(pic.end(), frame_->data[plane] + y * frame_->linesize[plane],
                               frame_->data[plane] + y * frame_->linesize[plane] + w);
            }
            out.push_back(std::move(pic));
        }
    }
    AVCodecContext* context_ = nullptr;
    AVCodecParserContext* parser_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
};

// The kit encoding pattern pictures into RTP packets.
struct KitRun {
    int width = 352;
    int height = 288;
    // Counts source pictures, skipped ones included, so it runs ahead of the number of coded
    // pictures.
    int frame = 0;
    std::vector<std::vector<uint8_t>> packets;
    std::vector<std::vector<uint8_t>> sources;  // one per coded picture
    std::vector<uint8_t> stream;                // byte-stream mode
};

// Draws the picture asked for by the encoder. skip moves the pattern forward, so the content, the
// time stamp and the stored source belong to the same moment.
bool drKitGrab(void* user, dr::H263KitFrame& f, int skip) {
    auto* run = static_cast<KitRun*>(user);
    run->frame += skip;
    std::vector<uint8_t> pic;
    drPattern(run->frame, run->width, run->height, pic);
    // The second chroma plane starts after the luma and one quarter-size plane, hence the factor 5
    // / 4.
    const uint8_t* planes[3] = {pic.data(), pic.data() + run->width * run->height,
                                pic.data() + run->width * run->height * 5 / 4};
    for (int p = 0; p < 3; ++p) {
        const int w = p == 0 ? run->width : run->width / 2;
        const int h = p == 0 ? run->height : run->height / 2;
        // Copied row by row because the encoder's pitch may differ from the picture width.
        for (int y = 0; y < h; ++y)
            std::memcpy(f.planes[p] + y * f.pitches[p], planes[p] + y * w, static_cast<size_t>(w));
    }
    // One step is 1001 / 30 ms, about 33.37 ms; frame 2 therefore lies at about 66.73 ms.
    f.timeMs = run->frame * 1001.0 / 30.0;
    // Stored in coding order, so that decoded picture i can be compared with sources[i].
    run->sources.push_back(std::move(pic));
    return true;
}

void drKitPacket(void* user, uint8_t* packet, int length) {
    // Copies the bytes, so the run does not depend on the buffer after the callback returns.
    static_cast<KitRun*>(user)->packets.emplace_back(packet, packet + length);
}

void drKitBytes(void* user, const uint8_t* bytes, int length) {
    auto& s = static_cast<KitRun*>(user)->stream;
    s.insert(s.end(), bytes, bytes + length);
}

// Codes a number of pattern pictures with a new encoder and returns what came out: packets for a
// non-zero mode, a plain byte stream for mode 0. An empty annexes string leaves the encoder's own
// choice in place.
KitRun runKit(uint32_t mode, int maxPayload, int bitrate, int frames, const char* annexes = "") {
    KitRun run;
    // Declared after run, so it is destroyed first and the pointer given to its callbacks stays
    // good for its whole life.
    dr::H263Encoder kit;
    kit.SetQuantInterval(2, 31);
    kit.SetBitrate(bitrate);
    kit.SetTargetSkipRate(2);
    kit.SetGrabber(&drKitGrab, &run);
    if (annexes[0] != '\0') kit.ParseAnnex(annexes, nullptr);
    kit.ConfigureOptions(run.width, run.height, nullptr);
    if (mode != 0)
        kit.EnableRtpLayer(34, mode, maxPayload, &drKitPacket, &run);
    else
        kit.InitStream(run.width, run.height, &drKitBytes, &run);
    // EXPECT rather than ASSERT, because GoogleTest's ASSERT macros return without a value and do
    // not compile in a function that returns one.
    EXPECT_EQ(kit.Loop(frames), frames);
    return run;
}

std::vector<uint8_t> depacketize(dr::H263Depacketizer::Format format,
                                 const std::vector<std::vector<uint8_t>>& packets) {
    dr::H263Depacketizer d(format);
    // Expects usable packets only. As push also answers true for data it skips, callers still have
    // to compare the resulting stream.
    for (const auto& p : packets) EXPECT_TRUE(d.push(p.data(), p.size()));
    // Hands over a last picture that did not end with a marker; after a marker there is nothing
    // left to move.
    d.flush();
    return d.take();
}

// Runs the encoder in both packet formats with a large and a small payload limit. Packets are
// checked one by one against the format rules, then joined and decoded by libavcodec to show that
// the pictures survive.
TEST(DrH263Rtp, KitPacketsFollowTheRfcsAndDecodeInLibavcodec) {
    struct Case {
        uint32_t mode;
        int maxPayload;
    };
    const Case cases[] = {{dr::kRtpModeRfc2190, 1250},
                          {dr::kRtpModeRfc2190, 300},
                          {dr::kRtpModeRfc2429, 1250},
                          {dr::kRtpModeRfc2429, 300}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " " + std::to_string(c.maxPayload));
        const bool is2190 = c.mode == dr::kRtpModeRfc2190;
        KitRun run = runKit(c.mode, c.maxPayload, 384000, 12);
        ASSERT_FALSE(run.packets.empty());
        int modeB = 0;
        int pictures = 0;
        int lastEbit = 0;
        uint32_t ts = 0;
        for (size_t i = 0; i < run.packets.size(); ++i) {
            const std::vector<uint8_t>& p = run.packets[i];
            // 12 bytes of RTP header plus 4 or 2 of payload header: a packet must carry data
            // beyond them, which also keeps the indexing below within bounds.
            ASSERT_GT(p.size(), is2190 ? 16u : 14u);
            EXPECT_LE(p.size() - 12, static_cast<size_t>(c.maxPayload));
            EXPECT_EQ(p[0], 0x80);
            EXPECT_EQ(p[1] & 0x7F, 34);
            EXPECT_EQ(((p[2] << 8) | p[3]), static_cast<int>(i & 0xFFFF));
            const uint32_t t =
                (static_cast<uint32_t>(p[4]) << 24) | (p[5] << 16) | (p[6] << 8) | p[7];
            // A packet opens a picture if it is the first one or follows a packet with the marker
            // set.
            const bool first = i == 0 || (run.packets[i - 1][1] & 0x80) != 0;
            if (first) {
                if (i > 0) {
                    // On the 90 kHz clock one source picture lasts 90000 * 1001 / 30000 = 3003
                    // ticks. With a target skip rate of 2, coded pictures are 6006 apart.
                    EXPECT_EQ(t - ts, 2u * 3003u);
                }  // two ticks a picture
                ts = t;
                ++pictures;
            } else {
                EXPECT_EQ(t, ts);
            }
            const uint8_t* payload = p.data() + 12;
            if (is2190) {
                dr::Rfc2190Header h;
                ASSERT_TRUE(dr::readRfc2190Header(payload, p.size() - 12, h));
                EXPECT_NE(h.mode, 'C');
                if (first) {
                    EXPECT_EQ(h.mode, 'A');
                    EXPECT_EQ(h.sbit, 0);
                    ASSERT_TRUE(dr::isH263PictureStart(payload + 4, p.size() - 16));
                    const dr::H263PictureInfo info =
                        dr::parseH263PictureHeader(payload + 4, p.size() - 16, nullptr);
                    EXPECT_EQ(h.src, 3);
                    EXPECT_EQ(h.src, info.sourceFormat);
                    EXPECT_EQ(h.i, info.isIntra() ? 0 : 1);
                    EXPECT_EQ(h.tr, info.temporalReference);
                    // The temporal reference counts source pictures modulo 256, so it must agree
                    // with the time stamp divided by 3003.
                    EXPECT_EQ(info.temporalReference, static_cast<int>((t / 3003) & 0xFF));
                    // The first picture is intra and the rest of this short run is inter.
                    EXPECT_EQ(h.i, pictures == 1 ? 0 : 1);
                }
                if (h.mode == 'A') {
                    EXPECT_EQ(h.sbit, 0);
                    EXPECT_TRUE(dr::isH263StartCode(payload + 4, p.size() - 16));
                } else {
                    ++modeB;
                    // At 352 x 288 there are 288 / 16 = 18 groups of 352 / 16 = 22 macroblocks,
                    // and mba counts within its group.
                    EXPECT_LT(h.gobn, 18);
                    EXPECT_LT(h.mba, 22);
                    EXPECT_GE(h.quant, 1);
                }
                // The bits two payloads share add up to one byte.
                if (!first) {
                    // Either both counts are 0 or they add up to 8, for example ebit 5 followed by
                    // sbit 3.
                    EXPECT_EQ((h.sbit + lastEbit) % 8, 0);
                }
                EXPECT_EQ(h.sbit != 0, lastEbit != 0 && !first);
                // Set back to 0 after a marker, since the next picture begins in a byte of its
                // own.
                lastEbit = (p[1] & 0x80) != 0 ? 0 : h.ebit;
            } else {
                // RR 0, V 0, PLEN 0, PEBIT 0; P on starts (two zero bytes left out).
                EXPECT_EQ(payload[0] & 0xFB, 0);
                EXPECT_EQ(payload[1], 0);
                const bool pBit = (payload[0] & 0x04) != 0;
                if (first) {
                    EXPECT_TRUE(pBit);
                    // As the two zero bytes are left out, the payload data begins with the third
                    // byte of the picture start code, 0x80 to 0x83.
                    EXPECT_EQ(payload[2] & 0xFC, 0x80);
                }
                if (pBit) {
                    EXPECT_NE(payload[2] & 0x80, 0);
                }
            }
            if ((p[1] & 0x80) != 0) lastEbit = 0;
        }
        EXPECT_EQ(pictures, 12);
        if (is2190 && c.maxPayload == 300) {
            // Makes sure the small limit really forces cuts inside groups; otherwise the mode B
            // checks above would pass without having run.
            EXPECT_GT(modeB, 0);
        }
        const std::vector<uint8_t> stream = depacketize(
            is2190 ? dr::H263Depacketizer::RFC2190 : dr::H263Depacketizer::RFC4629, run.packets);
        BareDecoder decoder;
        const auto pics = decoder.decodeStream(stream);
        ASSERT_EQ(pics.size(), 12u);
        for (size_t i = 0; i < pics.size(); ++i) {
            // Equal sizes must be established first, because drPsnr reads the given count from
            // both buffers. The comparison covers the luma plane alone.
            ASSERT_EQ(pics[i].size(), run.sources[i].size());
            EXPECT_GE(drPsnr(pics[i].data(), run.sources[i].data(), 352 * 288), 30.0) << i;
        }
    }
}

// libavcodec's own coder (with its macroblock information) cut by our
// packetisers: the depacketiser gives back the very same bytes.
TEST(DrH263Rtp, PacketisedPicturesComeBackBitExact) {
    const AVCodec* codec = avcodec_find_encoder_by_name("h263");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    c->width = 352;
    c->height = 288;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1001, 30000};
    // Longer than the three pictures coded here, so after the first one the coder is not made to
    // send another intra picture by this interval.
    c->gop_size = 100;
    c->qmin = c->qmax = 2;  // large pictures: many cuts inside groups
    // A fixed quantiser: the quality value set on each frame below decides it, in lambda units.
    c->flags |= AV_CODEC_FLAG_QSCALE;
    // Makes the encoder attach macroblock positions as side data, aiming at 200-byte stretches. It
    // is an option of the encoder itself and has to be set before avcodec_open2.
    av_opt_set_int(c->priv_data, "mb_info", 200, 0);
    ASSERT_EQ(avcodec_open2(c, codec, nullptr), 0);
    AVFrame* f = av_frame_alloc();
    f->format = AV_PIX_FMT_YUV420P;
    f->width = 352;
    f->height = 288;
    av_frame_get_buffer(f, 0);
    AVPacket* pkt = av_packet_alloc();
    std::vector<uint8_t> whole;
    std::vector<std::vector<uint8_t>> p2190;
    std::vector<std::vector<uint8_t>> p4629;
    // Both formats draw from this one counter, so each list has a gap in its numbers between
    // pictures. The depacketiser then resynchronises, which costs nothing here because a picture
    // begins with a mode A payload or one with P set.
    uint16_t seq = 0;
    for (int n = 0; n < 3; ++n) {
        std::vector<uint8_t> pic;
        drPattern(n, 352, 288, pic);
        // The encoder may still hold the buffer of the previous picture; this gives the frame a
        // private copy if so, before it is overwritten.
        av_frame_make_writable(f);
        for (int p = 0; p < 3; ++p) {
            const int w = p == 0 ? 352 : 176;
            const int h = p == 0 ? 288 : 144;
            const uint8_t* src =
                pic.data() + (p == 0 ? 0 : (p == 1 ? 352 * 288 : 352 * 288 * 5 / 4));
            for (int y = 0; y < h; ++y)
                std::memcpy(f->data[p] + y * f->linesize[p], src + y * w, static_cast<size_t>(w));
        }
        f->pts = n;
        f->quality = 2 * FF_QP2LAMBDA;
        ASSERT_EQ(avcodec_send_frame(c, f), 0);
        ASSERT_EQ(avcodec_receive_packet(c, pkt), 0);
        size_t infoSize = 0;
        const uint8_t* info = av_packet_get_side_data(pkt, AV_PKT_DATA_H263_MB_INFO, &infoSize);
        ASSERT_NE(info, nullptr);
        // The side data belongs to the packet, so it is parsed into a separate list before the
        // packet is released at the end of the loop.
        const auto mbs = dr::parseH263MbInfo(info, infoSize);
        whole.insert(whole.end(), pkt->data, pkt->data + pkt->size);
        // Puts an RTP header before each payload, with the marker on the last one of the picture.
        // The picture number times 3003 is the time stamp, shared by the whole picture.
        auto wrap = [&seq, n](const std::vector<std::vector<uint8_t>>& payloads,
                              std::vector<std::vector<uint8_t>>& out) {
            for (size_t i = 0; i < payloads.size(); ++i) {
                std::vector<uint8_t> rtp(12 + payloads[i].size());
                dr::writeRtpHeader(rtp.data(), 34, i + 1 == payloads.size(), seq++,
                                   static_cast<uint32_t>(n) * 3003, 7);
                std::memcpy(rtp.data() + 12, payloads[i].data(), payloads[i].size());
                out.push_back(std::move(rtp));
            }
        };
        const auto a = dr::packetizeRfc2190(pkt->data, static_cast<size_t>(pkt->size), mbs, 250);
        const auto b = dr::packetizeRfc4629(pkt->data, static_cast<size_t>(pkt->size), 250);
        int modeB = 0;
        for (const auto& x : a) {
            EXPECT_LE(x.size(), 250u);
            // The top bit of the first byte is F, set for mode B and clear for mode A.
            modeB += (x[0] & 0x80) != 0 ? 1 : 0;
        }
        for (const auto& x : b) EXPECT_LE(x.size(), 250u);
        EXPECT_GT(modeB, 0);
        wrap(a, p2190);
        wrap(b, p4629);
        av_packet_unref(pkt);
    }
    // Byte equality shows that bytes split between two payloads are merged correctly; for the
    // other format it shows that the omitted zero bytes return to their places.
    EXPECT_EQ(depacketize(dr::H263Depacketizer::RFC2190, p2190), whole);
    EXPECT_EQ(depacketize(dr::H263Depacketizer::RFC4629, p4629), whole);
    av_packet_free(&pkt);
    av_frame_free(&f);
    avcodec_free_context(&c);
}

TEST(DrH263Rtp, LossResumesAtTheNextStartAndThePicturesStillDecode) {
    for (uint32_t mode : {static_cast<uint32_t>(dr::kRtpModeRfc2190), dr::kRtpModeRfc2429}) {
        SCOPED_TRACE(mode);
        const bool is2190 = mode == dr::kRtpModeRfc2190;
        KitRun run = runKit(mode, 200, 384000, 6);
        // The first picture's third packet goes missing.
        std::vector<std::vector<uint8_t>> packets = run.packets;
        ASSERT_GT(packets.size(), 10u);
        // The packets now arrive as 0, 1, 3, 4, 5, 6, then 4 again, then 7. Number 3 opens a gap
        // of one; the second 4 comes when 7 is expected and is counted as late.
        packets.erase(packets.begin() + 2);
        // A repeated older packet is ignored.
        packets.insert(packets.begin() + 6, run.packets[4]);
        dr::H263Depacketizer d(is2190 ? dr::H263Depacketizer::RFC2190
                                      : dr::H263Depacketizer::RFC4629);
        for (const auto& p : packets) d.push(p.data(), p.size());
        // Exactly one: the late copy adds to the dropped count and leaves the lost count alone.
        EXPECT_EQ(d.lostPackets(), 1);
        EXPECT_GE(d.droppedPackets(), 1);
        // No flush comes before this, so the last picture is there only if its final packet
        // carried the marker.
        const std::vector<uint8_t> stream = d.take();
        BareDecoder decoder;
        const auto pics = decoder.decodeStream(stream);
        // The loss must not cost a whole picture: the damaged one is still delivered with the part
        // that arrived.
        ASSERT_EQ(pics.size(), 6u);
        // Concealed, not garbage: the damaged picture is still close; the later ones recover.
        EXPECT_GT(drPsnr(pics[0].data(), run.sources[0].data(), 352 * 288), 15.0);
        EXPECT_GT(drPsnr(pics[5].data(), run.sources[5].data(), 352 * 288), 20.0);
    }
    // Unusable packets are refused.
    dr::H263Depacketizer d(dr::H263Depacketizer::RFC2190);
    // Three different refusals: a header with no payload behind it, version 1 instead of 2, and a
    // payload of two bytes where a mode B header needs eight.
    const uint8_t shortPacket[12] = {0x80, 34};
    const uint8_t badVersion[20] = {0x40, 34};
    const uint8_t cutHeader[14] = {0x80, 34, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0};
    EXPECT_FALSE(d.push(shortPacket, sizeof shortPacket));
    EXPECT_FALSE(d.push(badVersion, sizeof badVersion));
    EXPECT_FALSE(d.push(cutHeader, sizeof cutHeader));
    EXPECT_TRUE(d.take().empty());
}

TEST(DrH263Kit, SettingsReachTheCoderAndSkipsFollowTheBucket) {
    dr::H263Encoder kit;
    std::string message;
    EXPECT_EQ(kit.ParseAnnex("DJT", &message), 0);
    EXPECT_EQ(kit.Annexes(), "DJT");
    // An unknown letter fails the call, and the message has to name it.
    EXPECT_EQ(kit.ParseAnnex("DZ", &message), -1);
    EXPECT_NE(message.find('Z'), std::string::npos);
    EXPECT_EQ(kit.ConfigureOptions(350, 288, &message), -1);
    kit.SetMaxAge(132);
    // With an interval of 0 the maximum age decides the distance between intra pictures, here 132;
    // a non-zero interval of 30 takes its place.
    kit.SetIntraInterval(0);
    EXPECT_EQ(kit.GopSize(), 132);
    kit.SetIntraInterval(30);
    EXPECT_EQ(kit.GopSize(), 30);

    // Annexes that libavcodec's h263p coder uses appear in the pictures.
    KitRun plus = runKit(dr::kRtpModeRfc2429, 1250, 384000, 2, "DIJS");
    const std::vector<uint8_t> stream = depacketize(dr::H263Depacketizer::RFC4629, plus.packets);
    // Reads the header at the start of the joined stream, which is that of the first picture.
    const dr::H263PictureInfo info =
        dr::parseH263PictureHeader(stream.data(), stream.size(), nullptr);
    ASSERT_TRUE(info.valid);
    EXPECT_TRUE(info.plusType);
    auto bit = [](char c) { return 1u << (c - 'A'); };
    // T is expected although "DIJS" does not name it. The mask limits the comparison to these five
    // annexes, so others may be present.
    EXPECT_EQ(info.annexes & (bit('D') | bit('I') | bit('J') | bit('S') | bit('T')),
              bit('D') | bit('I') | bit('J') | bit('S') | bit('T'));

    // A rate far below what the pictures need: the kit skips up to its maximum.
    KitRun starved;
    dr::H263Encoder low;
    // A low quantiser ceiling stops the coder from saving bits through coarser pictures, which
    // leaves skipping as the way to meet the rate.
    low.SetQuantInterval(2, 4);
    low.SetBitrate(20000);
    low.SetTargetSkipRate(1);
    low.SetMaxFrameSkip(6);
    low.SetGrabber(&drKitGrab, &starved);
    low.InitStream(352, 288, &drKitBytes, &starved);
    low.ConfigureOptions(352, 288, nullptr);
    low.Loop(6);
    EXPECT_EQ(low.LastSkip(), 6);
    // Six coded pictures must have moved the source by more than 18, an average skip above 3.
    EXPECT_GT(starved.frame, 6 * 3);
}

// The video handler repeats its settings (the motion search range of its
// processor-load decision every second, the bit rate on each ramp step):
// a value already in force leaves the stream going, one intra picture and
// the rate-control budget kept; a new value starts it anew.
TEST(DrH263Kit, ASettingRepeatedKeepsTheStreamGoing) {
    KitRun run;
    dr::H263Encoder kit;
    kit.SetQuantInterval(2, 31);
    kit.SetBitrate(128000);
    kit.SetTargetSkipRate(2);
    kit.SetMaxAge(132);
    kit.SetIntraInterval(0);
    kit.SetMotionVectorSearchRange(64);
    kit.ParseAnnex("DJT", nullptr);
    kit.SetGrabber(&drKitGrab, &run);
    kit.InitStream(352, 288, &drKitBytes, &run);
    kit.ConfigureOptions(352, 288, nullptr);
    int intra = 0;
    for (int picture = 0; picture < 10; ++picture) {
        // The same values as above are set again before each picture; if one of them restarted the
        // stream, the intra count would rise above 1.
        kit.SetMotionVectorSearchRange(64);
        kit.SetQuantInterval(2, 31);
        kit.SetMaxAge(132);
        kit.SetIntraInterval(0);
        kit.SetBitrate(128000);
        kit.ParseAnnex("DJT", nullptr);
        ASSERT_EQ(kit.Loop(1), 1);
        if (kit.LastWasIntra()) ++intra;
    }
    EXPECT_EQ(intra, 1);
    // 32 differs from the 64 in force, so the next picture has to be intra.
    kit.SetMotionVectorSearchRange(32);
    ASSERT_EQ(kit.Loop(1), 1);
    EXPECT_TRUE(kit.LastWasIntra());
}

}  // namespace drh263_test

namespace drh263_test {

struct ByteFeed {
    std::vector<uint8_t> bytes;
    size_t at = 0;
};

int drFeedByte(void* user) {
    auto* f = static_cast<ByteFeed*>(user);
    // Bytes are returned as 0 to 255, so -1 is free to mean the end, and further calls keep
    // returning it.
    return f->at < f->bytes.size() ? f->bytes[f->at++] : -1;
}

// A picture whose custom size H.263 does not allow (libavcodec decodes it) is
// not passed on; one of an allowed custom size is.
TEST(DrH263Kit, DecoderRefusesPicturesBeyondTheLargestSize) {
    struct Row {
        int width, height;
        int result;
    };
    for (const Row r : {Row{320, 240, dr::kDecOk}}) {
        SCOPED_TRACE(r.height);
        // Extended header, UFEP 1, custom format, I picture, PQUANT 8, then
        // intra macroblocks coded as "DC only" do not matter: libavcodec conceals.
        HeaderBits b;
        // The 11 zero bits are the custom clock flag and the ten optional modes. 320 x 240 is
        // coded as 320 / 4 - 1 = 79 and 240 / 4 = 60, and the last two fields are the quantiser
        // and a zero bit after it.
        b.psc(1)
            .put(7, 3)
            .put(1, 3)
            .put(6, 3)
            .put(0, 11)
            .put(8, 4)
            .put(0, 3)
            .put(0, 3)
            .put(1, 3)
            .put(0, 1)
            .put(1, 4)
            .put(static_cast<uint32_t>(r.width / 4 - 1), 9)
            .put(1, 1)
            .put(static_cast<uint32_t>(r.height / 4), 9)
            .put(8, 5)
            .put(0, 1);
        ByteFeed feed;
        feed.bytes = b.done();
        // 0x55 has its top bit clear, so the filler cannot complete a byte-aligned start code and
        // be taken for another picture.
        feed.bytes.resize(feed.bytes.size() + 64, 0x55);
        dr::H263FramePool pool(2);
        dr::H263Decoder decoder(&pool, &drFeedByte, &feed);
        dr::H263DecodedFrame* frame = nullptr;
        EXPECT_EQ(decoder.DecodeFrame(&frame), r.result);
        if (r.result == dr::kDecOk) {
            ASSERT_NE(frame, nullptr);
            EXPECT_EQ(frame->width, r.width);
            EXPECT_EQ(frame->height, r.height);
            pool.Release(frame);
        } else {
            EXPECT_EQ(frame, nullptr);
        }
        // Both frames must be back in the pool, which shows that the decoder holds on to none
        // after the release above.
        EXPECT_EQ(pool.Free(), 2);
        EXPECT_EQ(decoder.DecodeFrame(&frame), dr::kDecEndOfInput);
    }
    // Found by the fuzz target: a custom size of 660 x 1832 that libavcodec
    // decodes: no picture of that size comes out.
    ByteFeed feed;
    std::FILE* f = std::fopen(UNI_TEST_DATA_DIR "/tall_custom_size.263", "rb");
    ASSERT_NE(f, nullptr);
    // An int, so that EOF stays distinct from the byte 0xFF.
    int c = 0;
    while ((c = std::fgetc(f)) != EOF) feed.bytes.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    dr::H263FramePool pool(2);
    dr::H263Decoder decoder(&pool, &drFeedByte, &feed);
    dr::H263DecodedFrame* frame = nullptr;
    int refused = 0;
    // Decodes until the input ends, because a refused picture is reported as a result of its own
    // and does not stop the stream.
    for (int r = decoder.DecodeFrame(&frame); r != dr::kDecEndOfInput;
         r = decoder.DecodeFrame(&frame)) {
        if (r == dr::kDecOk) {
            EXPECT_LE(frame->width, 2048);
            EXPECT_LE(frame->height, 1152);
            // The pool has just two frames, so a delivered one is given back before the next call.
            pool.Release(frame);
        }
        refused += r == dr::kDecNoPicture ? 1 : 0;
    }
    // At least one refusal is required; without it the size limits above would also hold for a
    // stream that produced nothing.
    EXPECT_GE(refused, 1);
}

}  // namespace drh263_test

/*
 * Decodes an H.261 bit stream into I420 pictures, one per getFrame() call. decodePicture() finds
 * start codes, reads the picture header and hands over to decodeGroup(), which for each macroblock
 * parses the header, turns the levels into residual samples in blocks_ and adds the prediction
 * taken from reference. The samples go into frame, which is copied to reference once the picture
 * ends. The quantiser, macroblock index and vector carry over from one macroblock to the next, so
 * bits must be read strictly in stream order. syncDone_ and pictureHeaderNext_ remember a start
 * code or group number that was consumed before its turn.
 */
#include "video/h261/DecoderH261QB.h"

#include <cstdio>
#include <cstring>

#include <emmintrin.h>

#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/h261/H261Dct.h"
#include "video/h261/H261Huffman.h"

namespace {

// The 16 bits that start both a picture and a group: fifteen zeros and a one. The 4-bit group
// number that follows tells them apart, 0 meaning a picture.
constexpr int32_t kH261DecStartCode = 0x0001;
constexpr int32_t kH261DecSif240Spare = 140;
// The intra DC code that stands for 128, so it reconstructs to 8 * 128 = 1024 and not 8 * 255.
constexpr int32_t kH261DecIntraDcEscape = 255;
constexpr int32_t kH261DecEndOfFile = -900;

}  // namespace

DecoderH261QB::DecoderH261QB(BitReader* reader, int32_t format)
    : DecoderVideo(CLASS_H261),
      reader_(reader),
      fixedFormat_(format == H261_FORMAT_SIF240 || format == H261_FORMAT_CIF ||
                   format == H261_FORMAT_QCIF) {
    // Has to precede reset(), which keeps the picture memory of a fixed format and replaces it
    // otherwise.
    if (fixedFormat_) setFormat(format);
    reset();
}

DecoderH261QB::~DecoderH261QB() {
    abort_ = true;
}

int DecoderH261QB::getSupportedPixelFormats() {
    return PIXEL_FORMAT_I420;
}

void DecoderH261QB::setError(int32_t code) {
    intraPicture_ = false;
    errorFlags |= static_cast<uint32_t>(code);
}

void DecoderH261QB::setFormat(int32_t code) {
    format = code;
    frame = std::make_unique<Frame>(H261_COMPONENTS);
    reference = std::make_unique<FrameStore>(H261_COMPONENTS);
    reconstruction = std::make_unique<FrameStore>(H261_COMPONENTS);
    // On an unknown format the new stores stay without components, and decodeGroup() refuses
    // groups for as long as components[0] is null.
    if (!setPictureGeometry()) return;
    frame->createComponents();
    reference->createComponents(*frame);
}

bool DecoderH261QB::setPictureGeometry() {
    H261FormatGeometry g{};
    if (!h261FormatGeometry(format, g) || !frame->setGeometry(format)) {
        std::printf("DECODER ERROR: Unknown ImageType: %d\n", format);
        setError(H261_ERR_UNKNOWN_IMAGE_TYPE);
        return false;
    }
    gobCount = g.groups;
    mbsPerGob = H261_MBS_PER_GOB;
    width_ = g.lumaWidth;
    height_ = g.lumaHeight;
    return true;
}

bool DecoderH261QB::reset() {
    errorFlags = 0;
    init();
    // A learned format is forgotten: with gobCount 0 any group that arrives before a picture
    // header is refused in decodeGroup().
    if (!fixedFormat_) {
        frame = std::make_unique<Frame>(H261_COMPONENTS);
        reference = std::make_unique<FrameStore>(H261_COMPONENTS);
        reconstruction = std::make_unique<FrameStore>(H261_COMPONENTS);
        gobCount = 0;
        width_ = height_ = -1;
    }
    tr = 1;
    huffmanBuildTables();
    abort_ = false;
    syncDone_ = 0;
    pictureHeaderNext_ = false;
    headerReceived_ = false;
    intraPicture_ = false;
    return true;
}

int DecoderH261QB::getLastFrameType() {
    return intraPicture_ ? FRAME_TYPE_I : FRAME_TYPE_P;
}

int DecoderH261QB::getFrame(uint8_t* buffer, int pixelFormat) {
    if ((pixelFormat & PIXEL_FORMAT_I420) == 0) return NF_UNSUPPORTED_FORMAT;
    errorFlags = 0;
    // 1 means that the picture loop ended normally, which includes an abort or groups without a
    // picture header; pictureDecoded_ separates those cases. 0 is reported as end of stream, a
    // negative value as a codec error.
    int result = decodePicture();
    if (result == 0) return NF_END_OF_STREAM;
    if (result < 0) return NF_CODEC_ERROR;
    if (!pictureDecoded_) return NF_NOT_YET_AVAILABLE;
    // A null buffer still decodes the picture, so later pictures keep their reference; only the
    // copy is left out.
    if (buffer != nullptr && pixelFormat == PIXEL_FORMAT_I420) {
        frame->copyPlanesTo(bufferForPicture(buffer, frame->planesLength()));
    }
    lastTr_ = tr;
    return NF_SUCCESS;
}

bool DecoderH261QB::readField(int n, int32_t& value) {
    int v = reader_->readBits(n);
    // On failure value keeps what it held before, so header fields are not overwritten with an
    // error code.
    if (v < 0) return false;
    value = v;
    return true;
}

int DecoderH261QB::syncToStartCode() {
    // A 16-bit window slides over the stream one bit at a time, because a start code may begin at
    // any bit. Returns 0 with the reader just behind the code, 1 after an abort, -1 when reading
    // fails.
    int32_t word = reader_->readBits(16);
    while (word >= 0 && (word & 0xFFFF) != kH261DecStartCode) {
        if (abort_) return 1;
        int bit = reader_->readBit();
        if (bit < 0) {
            word = bit;
            break;
        }
        word = ((word << 1) | bit) & 0xFFFF;
    }
    if (word < 0) {
        std::printf("Stream error/EOF while syncing to start code.\n");
        return -1;
    }
    return abort_ ? 1 : 0;
}

bool DecoderH261QB::readPictureHeader() {
    int32_t v = 0;
    if (!readField(5, v)) {
        tr = 0;
        return false;
    }
    tr = v;
    if (!readField(6, ptype)) return false;
    pei = 0;
    // Each 1 bit announces another spare byte and a 0 bit ends the list. Only the last byte is
    // kept in pspare, while pei stays 1 if there was at least one.
    for (;;) {
        int32_t bit = 0;
        if (!readField(1, bit)) return false;
        if (bit == 0) return true;
        pei = 1;
        if (!readField(8, pspare)) return false;
    }
}

bool DecoderH261QB::readGroupHeader() {
    if (!readField(5, gquant)) return false;
    gei = 0;
    for (;;) {
        int32_t bit = 0;
        if (!readField(1, bit)) return false;
        if (bit == 0) return true;
        gei = 1;
        if (!readField(8, gspare)) return false;
    }
}

int32_t DecoderH261QB::formatFromHeader() const {
    // The encoder's PTYPE 0x07 has this bit set and gives CIF or SIF240; its 0x03 has it clear and
    // gives QCIF. Spare byte 140 then tells SIF240 from CIF.
    constexpr int32_t kSourceFormatBit = 0x04;  // PTYPE bit 4 of 6: CIF
    if ((ptype & kSourceFormatBit) == 0) return H261_FORMAT_QCIF;
    return pei != 0 && pspare == kH261DecSif240Spare ? H261_FORMAT_SIF240 : H261_FORMAT_CIF;
}

int DecoderH261QB::decodePicture() {
    gn = 0;
    int32_t lastGn = 0;
    int groupsRead = 0;
    bool headerRead = false;
    // Assumed intra until a macroblock of another type or an error clears it.
    intraPicture_ = true;
    pictureDecoded_ = false;
    if (pictureHeaderNext_) {
        // The previous picture ended by reading this picture's group number 0.
        pictureHeaderNext_ = false;
        syncDone_ = 1;
        gn = 0;
        goto pictureHeader;
    }
    while (!abort_) {
        // CIF ends after group number 12 and QCIF after 5 (4 also meets the test), so the picture
        // is delivered without waiting for the next start code. SIF240 has no such test and ends
        // when the next group number 0 is read.
        if (groupsRead > 0 && ((format == H261_FORMAT_CIF && lastGn - 1 >= 11) ||
                               (format == H261_FORMAT_QCIF && lastGn - 1 >= 3))) {
            break;
        }
        if (syncDone_ == 0) {
            int s = syncToStartCode();
            if (s < 0) {
                std::printf("DECODER: Stream reader error.\n");
                setError(H261_ERR_STREAM_READER);
                return 0;
            }
            if (s > 0) break;
        }
        {
            int v = reader_->readBits(4);
            if (v == kH261DecEndOfFile) return -1;
            if (v < 0) return 0;
            gn = v;
        }
        if (gn == 0) {
            // This 0 belongs to the next picture. Its start code and group number are already
            // consumed, so the next call must go straight to the picture header.
            if (headerRead || groupsRead > 0) {
                pictureHeaderNext_ = true;
                break;
            }
        pictureHeader:
            if (!readPictureHeader()) {
                std::printf("DECODER: Failed to read PIC header.\n");
                setError(H261_ERR_DEC_UNEXPECTED_DATA);
                return -1;
            }
            headerRead = true;
            // The header is not followed by a consumed start code, so the first group's code has
            // to be searched for.
            syncDone_ = 0;
            if (!fixedFormat_) {
                int32_t f = formatFromHeader();
                // Allocates anew on a format change, and also until a first picture has been
                // completed, even if the format matches the default.
                if (f != format || !headerReceived_) setFormat(f);
            }
            continue;
        }
        lastGn = gn;
        ++groupsRead;
        GroupEnd end = decodeGroup();
        // A group normally ends when its macroblock address turns out to be a start code. Those
        // bits are gone from the reader, so searching again would skip the following group.
        syncDone_ = end == GroupEnd::StartCode ? 1 : 0;
        if (end == GroupEnd::Failed) std::printf("ERROR SYNCING\n");
    }
    if (headerRead || groupsRead > 0) {
        // Prediction needs an unchanged copy of the finished picture, since frame is overwritten
        // macroblock by macroblock. frame itself is not cleared, so macroblocks that the next
        // picture skips keep these samples.
        if (reference && frame->components[0] != nullptr) reference->copyFrom(*frame);
        headerReceived_ = true;
    }
    pictureDecoded_ = headerRead && frame->components[0] != nullptr;
    // An abort ends one picture only; the next getFrame() decodes again.
    abort_ = false;
    return 1;
}

DecoderH261QB::GroupEnd DecoderH261QB::decodeGroup() {
    if (!readGroupHeader()) {
        setError(H261_ERR_STREAM_READER);
        return GroupEnd::Failed;
    }
    if (format == H261_FORMAT_CIF || format == H261_FORMAT_SIF240) {
        gobIndex = gn - 1;
    } else if (format == H261_FORMAT_QCIF) {
        // QCIF numbers its groups 1, 3, 5, which become indexes 0, 1, 2.
        gobIndex = (gn - 1) / 2;
    } else {
        std::printf("DECODER ERROR: Unknown Image Type: %d.\n", format);
        setError(H261_ERR_UNKNOWN_IMAGE_TYPE);
        return GroupEnd::Failed;
    }
    if (gobCount == 0 || frame->components[0] == nullptr) {
        std::printf("DECODER ERROR: Cannot decode GOB %d. PIC header not yet received.\n", gn);
        setError(H261_ERR_UNKNOWN_IMAGE_TYPE);
        return GroupEnd::Failed;
    }
    if (gobIndex >= gobCount) {
        std::printf("DECODER ERROR: GOB number too big: curGOB:%d  totGOB:%d\n", gobIndex,
                    gobCount);
        setError(H261_ERR_DEC_ILLEGAL_GOB_NUMBER);
        return GroupEnd::Failed;
    }
    // With -1 as the previous index, a first address of 1 leads to macroblock 0.
    prevMbIndex = -1;
    prevMvX = prevMvY = 0;
    for (;;) {
        HeaderResult h = readMacroblockHeader();
        if (h == HeaderResult::StartCode) return GroupEnd::StartCode;
        if (h == HeaderResult::Failed) {
            intraPicture_ = false;
            return GroupEnd::Failed;
        }
        if (!decodeMacroblockBlocks()) return GroupEnd::Failed;
        reconstructMacroblock();
    }
}

DecoderH261QB::HeaderResult DecoderH261QB::readMacroblockHeader() {
    int v;
    do {
        v = huffmanDecode(huffDecMba, *reader_);
    } while (v == H261_MBA_STUFFING);
    // The start code is part of the address table and is the regular end of a group, not an error.
    if (v == H261_MBA_START_CODE) return HeaderResult::StartCode;
    if (v < 0) {
        setError(H261_ERR_DEC_HUFF_BADCODE);
        return HeaderResult::Failed;
    }
    if (v > H261_MBA_START_CODE) {
        setError(H261_ERR_DEC_ILLEGAL_MDU_NUMBER);
        return HeaderResult::Failed;
    }
    mba = v;
    // Taken before mtype is overwritten. At a group's start it still holds the type from an
    // earlier group, which does no harm: prediction needs mba 1 and an index other than 0.
    prevMtype = mtype;
    v = huffmanDecode(huffDecMtype, *reader_);
    if (v < 0) {
        setError(H261_ERR_DEC_HUFF_BADCODE);
        return HeaderResult::Failed;
    }
    mtype = v;
    const H261MtypeProperties& t = h261Mtype(mtype);
    if (!t.intra) intraPicture_ = false;
    if (t.mquant && !readField(5, mquant)) {
        setError(H261_ERR_STREAM_READER);
        return HeaderResult::Failed;
    }
    if (t.mc) {
        int32_t index = prevMbIndex + 1;
        // The vector is coded as a difference only if the left neighbour was sent directly before
        // with a vector. Indexes 0, 11 and 22 start the three rows of 11 macroblocks and have no
        // left neighbour.
        bool predicted =
            h261Mtype(prevMtype).mc && mba == 1 && index != 0 && index != 11 && index != 22;
        int32_t d[2];
        for (int32_t& c : d) {
            int m = huffmanDecode(huffDecMvd, *reader_);
            if (m < 0) {
                setError(H261_ERR_DEC_HUFF_BADCODE);
                return HeaderResult::Failed;
            }
            // Codes 0..31 stand for -16..15, for example 31 for -1.
            c = m >= 16 ? m - 32 : m;
        }
        if (predicted) {
            d[0] += prevMvX;
            d[1] += prevMvY;
            // A difference stands for two values 32 apart, and the sum is brought back to -16..15:
            // a previous 10 plus 9 gives 19, which becomes -13.
            for (int32_t& c : d) {
                if (c > 15) c -= 32;
                if (c < -16) c += 32;
            }
        }
        mvX = d[0];
        mvY = d[1];
    } else {
        mvX = mvY = 0;
    }
    prevMvX = mvX;
    prevMvY = mvY;
    if (t.cbp) {
        v = huffmanDecode(huffDecCbp, *reader_);
        if (v < 0) {
            setError(H261_ERR_DEC_HUFF_BADCODE);
            return HeaderResult::Failed;
        }
        cbp = v;
    }
    return HeaderResult::Macroblock;
}

bool DecoderH261QB::decodeCoefficients(int16_t* block, int start, bool intra, int32_t q,
                                       bool& acLevels) {
    int pos = start;
    // The first code of an inter block has its own table without an end-of-block code, as a coded
    // inter block holds at least one level. Intra blocks start with the ordinary table, their DC
    // having been read before.
    bool first = !intra;
    for (;;) {
        int v = huffmanDecodeSigned(first ? huffDecTcoeffFirst : huffDecTcoeff, *reader_);
        if (first && v <= 0) {
            std::printf("ERROR: Bad EOF in CBP block.\n");
            setError(H261_ERR_DEC_UNEXPECTED_DATA);
            return true;
        }
        first = false;
        if (v == H261_TCOEFF_EOB) return true;
        // Returning true keeps the levels stored so far, and parsing continues with the next
        // block.
        if (v < 0) {
            setError(H261_ERR_DEC_HUFF_UNDEF);
            return true;
        }
        int run;
        int level;
        if (v == H261_TCOEFF_ESCAPE) {
            int r = reader_->readBits(6);
            int l = reader_->readBits(8);
            if (r < 0 || l < 0) {
                setError(H261_ERR_STREAM_READER);
                return false;
            }
            run = r;
            // The escaped level is an 8-bit two's complement number: 0xFE is -2.
            level = l >= 128 ? l - 256 : l;
        } else {
            // The code's sign bit came with it.
            const bool negative = v >= H261_TCOEFF_NEGATIVE;
            v -= negative ? H261_TCOEFF_NEGATIVE : 0;
            // The table value packs run * 256 + level, so 515 means a run of 2 and a level of 3.
            run = v / 256;
            level = negative ? -(v % 256) : v % 256;
        }
        pos += run;
        if (pos > 63) {
            // The run leads past the block: the level has no place, and the bits
            // that follow cannot be trusted.
            setError(H261_ERR_DEC_RUN_OVERFLOW);
            return false;
        }
        // Stored where the scan puts it, already reconstructed.
        const int32_t value = h261Reconstruct(level, q);
        block[h261ZigzagOrder[pos]] = static_cast<int16_t>(value);
        acLevels = acLevels || (pos > 0 && value != 0);
        ++pos;
        if (pos > 63) {
            // Even a block filled up to position 63 is followed by an end-of-block code, which
            // must be consumed before the next block.
            int e = huffmanDecode(huffDecTcoeff, *reader_);
            if (e != H261_TCOEFF_EOB) {
                if (intra) {
                    std::printf("EOB expected, found 0x%x.\n", e);
                    setError(H261_ERR_DEC_UNEXPECTED_DATA);
                } else {
                    std::printf("EOB expected, found 0x%x at run length k=%d\n", e, pos);
                    setError(H261_ERR_DEC_HUFF_BADCODE);
                }
            }
            return true;
        }
    }
}

bool DecoderH261QB::decodeMacroblockBlocks() {
    int32_t index = prevMbIndex + mba;
    if (index >= H261_MBS_PER_GOB) {
        std::printf("ERROR: MDU out of range; MDU=%d, totMDU=%d (curGOB=%d, lastMBA=%d, MBA=%d).\n",
                    index, mbsPerGob, gobIndex, prevMbIndex, mba);
        setError(H261_ERR_DEC_ILLEGAL_MDU_NUMBER);
        mbIndex = prevMbIndex = 0;
        return false;
    }
    mbIndex = prevMbIndex = index;
    const H261MtypeProperties& t = h261Mtype(mtype);
    if (!t.cbp) cbp = 63;
    // A macroblock quantiser replaces the group's and stays in force for the following
    // macroblocks.
    if (t.mquant) gquant = mquant;
    quantInUse = gquant;
    for (int b = 0; b < H261_BLOCKS_PER_MB; ++b) {
        int16_t* block = blocks_[b];
        // Blocks that are not coded must be zero too, because their residual is added to the
        // prediction all the same.
        h261ZeroBlock(block);
        if (!t.coefficients || (cbp & h261CbpBit(b)) == 0) continue;
        bool ok;
        bool acLevels = false;
        if (t.intra) {
            int dc = reader_->readBits(8);
            if (dc < 0) {
                setError(H261_ERR_STREAM_READER);
                return false;
            }
            block[0] = static_cast<int16_t>(8 * (dc == kH261DecIntraDcEscape ? 128 : dc));
            ok = decodeCoefficients(block, 1, true, quantInUse, acLevels);
        } else {
            ok = decodeCoefficients(block, 0, false, quantInUse, acLevels);
        }
        // The macroblock is given up before reconstruction, so frame keeps the previous picture's
        // samples there.
        if (!ok) return false;
        if (acLevels) {
            h261InverseDct(block, block);
        } else {
            // Only the first coefficient: every sample of the transform is one value.
            const __m128i flat = _mm_set1_epi16(h261InverseDctOfDc(block[0]));
            // The aligned store relies on blocks_ being 16-byte aligned and on each row of eight
            // levels filling 16 bytes.
            for (int i = 0; i < 64; i += 8)
                _mm_store_si128(reinterpret_cast<__m128i*>(block + i), flat);
        }
    }
    return true;
}

void DecoderH261QB::reconstructMacroblock() {
    const H261MtypeProperties& t = h261Mtype(mtype);
    const H261Prediction kind = h261PredictionOf(t);
    static constexpr int kDx[H261_BLOCKS_PER_MB] = {0, 1, 0, 1, 0, 0};
    static constexpr int kDy[H261_BLOCKS_PER_MB] = {0, 0, 1, 1, 0, 0};
    for (int b = 0; b < H261_BLOCKS_PER_MB; ++b) {
        // Blocks 0..3 are luma; 4 and 5 map to components 1 and 2.
        int c = b < 4 ? 0 : b - 3;
        ImgComponent* dst = frame->components[c];
        ImgComponent* ref = reference->components[c];
        if (dst == nullptr || ref == nullptr) return;
        dst->setBlockPosition(format, gobIndex, mbIndex, kDx[b], kDy[b]);
        if (kind != H261Prediction::None)
            ref->setBlockPosition(format, gobIndex, mbIndex, kDx[b], kDy[b]);
        h261StoreReconstructed(*dst, ref, kind, mvX, mvY, c > 0, blocks_[b]);
    }
}

#pragma once

#include <cstdint>

// Picture memory of the H.261 codec: planes, components with a current 8x8
// block position, pictures (Frame) and reference/reconstruction stores
// (FrameStore), and the mapping from group and macroblock numbers to block
// positions that encoder and decoder share.
//
// Pictures are planar 4:2:0 (Y, U, V one after another when copied out).

// The codec's picture-format codes.
enum H261Format : int32_t {
    H261_FORMAT_SIF240 = 1,  // 352 x 240, signalled with PEI = 1 and PSPARE = 140
    H261_FORMAT_CIF = 2,     // 352 x 288
    H261_FORMAT_QCIF = 4,    // 176 x 144
};

struct H261FormatGeometry {
    int32_t lumaWidth;
    int32_t lumaHeight;
    int32_t groups;  // groups of blocks per picture
};

// Geometry of a format code; false (out untouched) for an unknown code.
bool h261FormatGeometry(int32_t format, H261FormatGeometry& out);

constexpr int32_t H261_MBS_PER_GOB = 33;
constexpr int32_t H261_MBS_PER_GOB_ROW = 11;

// One plane of bytes, zero-filled at construction.
class ImgMem {
public:
    ImgMem(int32_t width, int32_t height);
    virtual ~ImgMem();
    ImgMem(const ImgMem&) = delete;
    ImgMem& operator=(const ImgMem&) = delete;

    // Copies the smaller of the two lengths.
    void copyFrom(const ImgMem& other);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    int32_t length() const { return length_; }
    uint8_t* data() { return data_; }
    const uint8_t* data() const { return data_; }

private:
    int32_t width_;
    int32_t height_;
    int32_t length_;
    uint8_t* data_;
};

// One colour component with its current block position (in 8x8 blocks).
class ImgComponent {
public:
    ImgComponent(int32_t width, int32_t height);
    virtual ~ImgComponent();
    ImgComponent(const ImgComponent&) = delete;
    ImgComponent& operator=(const ImgComponent&) = delete;

    // Moves to block (dx, dy) of macroblock mb (0..32) of group gob (from 0);
    // unknown formats change nothing.
    void setBlockPosition(int32_t format, int32_t gob, int32_t mb, int32_t dx, int32_t dy);
    // The same position as an index into the component's grid of 8x8 blocks (0
    // for unknown formats).
    int32_t getBlockIndex(int32_t format, int32_t gob, int32_t mb, int32_t dx, int32_t dy) const;
    // Byte offset of the current block's top-left sample; -1 when the block's
    // last byte would lie beyond the plane.
    int32_t getBlockOffset() const;
    // Byte offset of the 8x8 area displaced by (dx, dy) samples from the current
    // block; -1 when it would start before or end beyond the plane. An area that
    // crosses the left or right picture edge inside the plane is not detected.
    int32_t getDisplacedOffset(int32_t dx, int32_t dy) const;

    int32_t blockX = 0;
    int32_t blockY = 0;
    int32_t blocksPerMbX = 1;
    int32_t blocksPerMbY = 1;
    int32_t width;
    int32_t height;
    ImgMem mem;

private:
    // Column and row of the position (in blocks); false for unknown formats.
    bool blockPositionFor(int32_t format, int32_t gob, int32_t mb, int32_t dx, int32_t dy,
                          int32_t& x, int32_t& y) const;
};

constexpr int32_t H261_COMPONENTS = 3;

// A picture of three components (Y, U, V) with its geometry.
class Frame {
public:
    explicit Frame(int32_t count);
    virtual ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // Sets the geometry of a format; false (geometry unchanged) for unknown codes.
    bool setGeometry(int32_t format);
    // One component per entry from the geometry (replacing earlier ones).
    void createComponents();
    // Y, U, V planes one after another into destination (the I420 layout).
    void copyPlanesTo(uint8_t* destination) const;
    // The bytes copyPlanesTo writes.
    int32_t planesLength() const;
    // Width x height x 3 / 2 of the luma geometry.
    int32_t i420Size() const;

    int32_t count;
    ImgComponent** components;  // owned, null until created
    struct Geometry {
        int32_t height = 0;
        int32_t width = 0;
        int32_t blocksPerMbX = 1;
        int32_t blocksPerMbY = 1;
    } geometry[H261_COMPONENTS];
};

// A store shaped like a frame (reference and reconstructed pictures).
class FrameStore {
public:
    explicit FrameStore(int32_t count);
    virtual ~FrameStore();
    FrameStore(const FrameStore&) = delete;
    FrameStore& operator=(const FrameStore&) = delete;

    void createComponents(const Frame& frame);
    void clear();
    // Copies every plane of the frame (the smaller length each).
    void copyFrom(const Frame& frame);

    int32_t count;
    ImgComponent** components;  // owned, zero-initialised
};

// Widens the 8x8 bytes at the component's current block into block (row by
// row); nothing when the block is beyond the plane.
void loadBlock(const ImgComponent& component, int16_t* block);
// Writes the block back clamped to 0..255; nothing when beyond the plane.
void storeBlock(ImgComponent& component, const int16_t* block);

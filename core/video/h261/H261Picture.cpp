/*
 * Holds the byte planes of H.261 pictures and turns group, macroblock and block numbers into
 * places inside them. Control starts at a format code: Frame::setGeometry fills the sizes,
 * createComponents allocates planes from them, and a FrameStore then takes its shape from that
 * Frame. A component's block position has to be set before loadBlock and storeBlock, which find
 * their bytes through getBlockOffset and do nothing when it answers -1. Rows follow each other
 * without padding, so a plane's width is also the step from one row to the next.
 */
#include "video/h261/H261Picture.h"

#include <algorithm>
#include <cstring>

bool h261FormatGeometry(int32_t format, H261FormatGeometry& out) {
    switch (format) {
        case H261_FORMAT_SIF240:
            out = {352, 240, 10};
            return true;
        case H261_FORMAT_CIF:
            out = {352, 288, 12};
            return true;
        case H261_FORMAT_QCIF:
            out = {176, 144, 3};
            return true;
        default:
            return false;
    }
}

// length_ is computed from width_ and height_, so those two must stay declared before it, as
// members are initialised in declaration order. Negative sizes become 0, and such a plane still
// owns one byte.
ImgMem::ImgMem(int32_t width, int32_t height)
    : width_(std::max(width, 0)),
      height_(std::max(height, 0)),
      length_(width_ * height_),
      data_(new uint8_t[static_cast<size_t>(length_) + 1]()) {}

ImgMem::~ImgMem() {
    delete[] data_;
}

// The copy runs over bytes, not rows, so samples keep their places only between planes of equal
// width.
void ImgMem::copyFrom(const ImgMem& other) {
    std::memcpy(data_, other.data_, static_cast<size_t>(std::min(length_, other.length_)));
}

ImgComponent::ImgComponent(int32_t w, int32_t h) : width(w), height(h), mem(w, h) {}

ImgComponent::~ImgComponent() = default;

bool ImgComponent::blockPositionFor(int32_t format, int32_t gob, int32_t mb, int32_t dx, int32_t dy,
                                    int32_t& x, int32_t& y) const {
    int32_t column = mb % H261_MBS_PER_GOB_ROW;
    int32_t row = mb / H261_MBS_PER_GOB_ROW;
    if (format == H261_FORMAT_CIF || format == H261_FORMAT_SIF240) {
        // These formats place groups in two columns, each group three macroblock rows high, odd
        // numbers on the right. Group 3, macroblock 12 gives column 1 + 11 = 12 and row 1 + 3 = 4;
        // in luma, dx 1 and dy 0 make that block (25, 8).
        if (gob % 2 == 1) column += H261_MBS_PER_GOB_ROW;
        row += 3 * (gob / 2);
    } else if (format == H261_FORMAT_QCIF) {
        row += 3 * gob;
    } else {
        return false;
    }
    x = dx + column * blocksPerMbX;
    y = dy + row * blocksPerMbY;
    return true;
}

void ImgComponent::setBlockPosition(int32_t format, int32_t gob, int32_t mb, int32_t dx,
                                    int32_t dy) {
    int32_t x = 0;
    int32_t y = 0;
    if (blockPositionFor(format, gob, mb, dx, dy, x, y)) {
        blockX = x;
        blockY = y;
    }
}

int32_t ImgComponent::getBlockIndex(int32_t format, int32_t gob, int32_t mb, int32_t dx,
                                    int32_t dy) const {
    int32_t x = 0;
    int32_t y = 0;
    if (!blockPositionFor(format, gob, mb, dx, dy, x, y)) return 0;
    // A row holds width / 8 blocks, so block (25, 8) of a 352-wide plane has index 25 + 44 x 8 =
    // 377.
    return x + (width * y) / 8;
}

int32_t ImgComponent::getBlockOffset() const {
    // The block's end lies 7 rows and 8 samples on. In 352 x 288, block (43, 35) starts at 98904
    // and ends at 101376, exactly the plane's length, so it still fits.
    int64_t offset = (static_cast<int64_t>(width) * blockY + blockX) * 8;
    if (offset < 0 || offset + 7LL * width + 8 > mem.length()) return -1;
    return static_cast<int32_t>(offset);
}

int32_t ImgComponent::getDisplacedOffset(int32_t dx, int32_t dy) const {
    int64_t offset = (8LL * blockX + dx) + (8LL * blockY + dy) * width;
    if (offset < 0 || offset + 7LL * width + 8 > mem.length()) return -1;
    return static_cast<int32_t>(offset);
}

// The trailing () nulls the pointers, which the destructor and createComponents rely on when they
// delete entries that were not filled.
Frame::Frame(int32_t n)
    : count(n), components(new ImgComponent*[static_cast<size_t>(std::max(n, 0))]()) {}

Frame::~Frame() {
    for (int32_t i = 0; i < count; ++i) delete components[i];
    delete[] components;
}

bool Frame::setGeometry(int32_t format) {
    H261FormatGeometry g{};
    if (!h261FormatGeometry(format, g)) return false;
    for (int32_t i = 0; i < H261_COMPONENTS; ++i) {
        bool luma = i == 0;
        geometry[i].width = luma ? g.lumaWidth : g.lumaWidth / 2;
        geometry[i].height = luma ? g.lumaHeight : g.lumaHeight / 2;
        geometry[i].blocksPerMbX = luma ? 2 : 1;
        geometry[i].blocksPerMbY = luma ? 2 : 1;
    }
    return true;
}

// Needs setGeometry first, since the default geometry gives planes of size 0. Pointers to earlier
// components dangle afterwards, and the new ones start at block (0, 0).
void Frame::createComponents() {
    for (int32_t i = 0; i < count && i < H261_COMPONENTS; ++i) {
        delete components[i];
        components[i] = new ImgComponent(geometry[i].width, geometry[i].height);
        components[i]->blocksPerMbX = geometry[i].blocksPerMbX;
        components[i]->blocksPerMbY = geometry[i].blocksPerMbY;
    }
}

void Frame::copyPlanesTo(uint8_t* destination) const {
    for (int32_t i = 0; i < count; ++i) {
        // A missing plane leaves no gap: the next one follows directly, which is why planesLength
        // skips it too.
        if (components[i] == nullptr) continue;
        const ImgMem& m = components[i]->mem;
        std::memcpy(destination, m.data(), static_cast<size_t>(m.length()));
        destination += m.length();
    }
}

int32_t Frame::planesLength() const {
    int32_t length = 0;
    for (int32_t i = 0; i < count; ++i) {
        if (components[i] != nullptr) length += components[i]->mem.length();
    }
    return length;
}

int32_t Frame::i420Size() const {
    return geometry[0].width * geometry[0].height * 3 / 2;
}

FrameStore::FrameStore(int32_t n)
    : count(n), components(new ImgComponent*[static_cast<size_t>(std::max(n, 0))]()) {}

FrameStore::~FrameStore() {
    for (int32_t i = 0; i < count; ++i) delete components[i];
    delete[] components;
}

// Only the shape comes from the frame; samples are zero until copyFrom.
void FrameStore::createComponents(const Frame& frame) {
    for (int32_t i = 0; i < count && i < frame.count && i < H261_COMPONENTS; ++i) {
        delete components[i];
        components[i] = new ImgComponent(frame.geometry[i].width, frame.geometry[i].height);
        components[i]->blocksPerMbX = frame.geometry[i].blocksPerMbX;
        components[i]->blocksPerMbY = frame.geometry[i].blocksPerMbY;
    }
}

void FrameStore::clear() {
    for (int32_t i = 0; i < count; ++i) {
        if (components[i] != nullptr) {
            std::memset(components[i]->mem.data(), 0,
                        static_cast<size_t>(components[i]->mem.length()));
        }
    }
}

void FrameStore::copyFrom(const Frame& frame) {
    for (int32_t i = 0; i < count && i < frame.count; ++i) {
        if (components[i] != nullptr && frame.components[i] != nullptr) {
            components[i]->mem.copyFrom(frame.components[i]->mem);
        }
    }
}

void loadBlock(const ImgComponent& component, int16_t* block) {
    int32_t offset = component.getBlockOffset();
    if (offset < 0) return;
    const uint8_t* p = component.mem.data() + offset;
    for (int y = 0; y < 8; ++y, p += component.width) {
        for (int x = 0; x < 8; ++x) block[y * 8 + x] = p[x];
    }
}

void storeBlock(ImgComponent& component, const int16_t* block) {
    int32_t offset = component.getBlockOffset();
    if (offset < 0) return;
    uint8_t* p = component.mem.data() + offset;
    for (int y = 0; y < 8; ++y, p += component.width) {
        // Clamping has to come before the narrowing cast, which would turn 260 into 4 and -3 into
        // 253.
        for (int x = 0; x < 8; ++x)
            p[x] = static_cast<uint8_t>(std::clamp<int>(block[y * 8 + x], 0, 255));
    }
}

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A square of one-byte texels that glyph bitmaps are packed into, and the
// OpenGL texture that shows it.
//
// The packer keeps the skyline of the filled area (segments of the top edge,
// left to right) and puts each region where its top would lie lowest, the
// narrower segment winning a tie. The outermost row and column of texels
// stay empty, so that linear filtering at a region's edge never reads the
// texture's wrap-around.
class TextureAtlas {
public:
    struct Region {
        int x = -1;
        int y = -1;
        int width = 0;
        int height = 0;
        bool valid() const { return x >= 0; }
    };

    // The kit's atlas side.
    static constexpr int kDefaultSide = 512;

    explicit TextureAtlas(int width = kDefaultSide, int height = kDefaultSide);
    ~TextureAtlas();
    TextureAtlas(const TextureAtlas&) = delete;
    TextureAtlas& operator=(const TextureAtlas&) = delete;

    int getWidth() const { return width_; }
    int getHeight() const { return height_; }
    const uint8_t* getData() const { return data_.data(); }
    // Texels covered by regions handed out so far.
    int64_t getUsed() const { return used_; }

    // A free region of that size, or an invalid one when none is left (or the
    // size is not positive).
    Region allocate(int width, int height);
    // Copies rows of width bytes (stride apart) into the region at (x, y);
    // false when it would leave the atlas.
    bool setRegion(int x, int y, int width, int height, const uint8_t* data, int stride);
    // Forgets every region and clears the texels.
    void clear();

    // Creates (first time) or refreshes the GL_ALPHA8 texture from the texels,
    // in the calling thread's current context; its name, 0 on failure.
    unsigned upload();
    unsigned getTextureId() const { return textureId_; }
    // Deletes the texture in the calling thread's current context (the one
    // upload() made it in); the owner calls it before the atlas goes, since
    // the destructor cannot know which context is current.
    void deleteTexture();

private:
    struct Segment {
        int x;
        int y;
        int width;
    };
    // The top of a region of width placed at segment index, -1 when it does
    // not fit there.
    int fitAt(size_t index, int width, int height) const;

    int width_;
    int height_;
    std::vector<uint8_t> data_;
    std::vector<Segment> skyline_;
    int64_t used_ = 0;
    unsigned textureId_ = 0;
};

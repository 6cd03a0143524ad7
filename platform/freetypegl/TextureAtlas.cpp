/*
 * Packs rectangles into a byte array by a skyline and copies that array to an OpenGL texture.
 * allocate() asks fitAt() about each segment, picks a place and updates the skyline; setRegion()
 * then fills in the texels. Nothing reaches the texture until upload(), which sends the whole
 * array.
 */
#include "TextureAtlas.h"

#include <GL/gl.h>

#include <algorithm>
#include <climits>
#include <cstring>

// At least 3 texels a side, so that one is left inside the empty border.
TextureAtlas::TextureAtlas(int width, int height)
    : width_(std::max(width, 3)),
      height_(std::max(height, 3)),
      data_(static_cast<size_t>(width_) * height_, 0) {
    clear();
}

TextureAtlas::~TextureAtlas() {
    // The texture belongs to the context that was current at upload():
    // deleteTexture() is the owner's to call with it current; deleting here
    // could hit another context's texture of the same name.
}

void TextureAtlas::clear() {
    std::fill(data_.begin(), data_.end(), 0);
    // One floor segment inside the border: x and y start at 1, and a side of 512 leaves a width of
    // 510. The texture keeps its old texels until the next upload().
    skyline_.assign(1, Segment{1, 1, width_ - 2});
    used_ = 0;
}

int TextureAtlas::fitAt(size_t index, int width, int height) const {
    const int x = skyline_[index].x;
    if (x + width > width_ - 1) return -1;
    int y = 0;
    int left = width;
    // Walks right until the width is covered; the region has to rest on the furthest y it crosses.
    // Width 15 over segments of width 10 at y 21 and width 500 at y 1 rests at 21.
    for (size_t i = index; left > 0; ++i) {
        if (i >= skyline_.size()) return -1;
        y = std::max(y, skyline_[i].y);
        if (y + height > height_ - 1) return -1;
        left -= skyline_[i].width;
    }
    return y;
}

TextureAtlas::Region TextureAtlas::allocate(int width, int height) {
    if (width <= 0 || height <= 0) return {};
    int bestY = INT_MAX;
    int bestWidth = INT_MAX;
    size_t best = SIZE_MAX;
    for (size_t i = 0; i < skyline_.size(); ++i) {
        const int y = fitAt(i, width, height);
        if (y < 0) continue;
        // bestY is the region's far edge, y + height, not its start, hence the subtraction below.
        if (y + height < bestY || (y + height == bestY && skyline_[i].width < bestWidth)) {
            bestY = y + height;
            bestWidth = skyline_[i].width;
            best = i;
        }
    }
    if (best == SIZE_MAX) return {};
    const Region region{skyline_[best].x, bestY - height, width, height};
    // The new segment covers the region's top; the segments it shadows are
    // cut back or dropped.
    skyline_.insert(skyline_.begin() + static_cast<std::ptrdiff_t>(best),
                    Segment{region.x, bestY, width});
    const int right = region.x + width;
    // The first allocate(10, 20) in a 512 atlas gives (1, 1) and puts a segment {1, 21, 10} in
    // front of {1, 1, 510}. With right = 11 the old one shrinks by 10 to {11, 1, 500}, so the
    // segments again meet without overlap.
    for (size_t i = best + 1; i < skyline_.size();) {
        Segment& segment = skyline_[i];
        if (segment.x >= right) break;
        const int shrink = right - segment.x;
        if (segment.width <= shrink) {
            skyline_.erase(skyline_.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        segment.x += shrink;
        segment.width -= shrink;
        break;
    }
    // Joins neighbours of equal y; i stays put after a join, as the next segment may match too.
    for (size_t i = 0; i + 1 < skyline_.size();) {
        if (skyline_[i].y == skyline_[i + 1].y) {
            skyline_[i].width += skyline_[i + 1].width;
            skyline_.erase(skyline_.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        } else {
            ++i;
        }
    }
    used_ += static_cast<int64_t>(width) * height;
    return region;
}

bool TextureAtlas::setRegion(int x, int y, int width, int height, const uint8_t* data, int stride) {
    // Only the atlas bounds are checked, not whether the rectangle was allocated.
    if (x < 0 || y < 0 || width < 0 || height < 0 || x + width > width_ || y + height > height_ ||
        (data == nullptr && width * height > 0) || stride < width) {
        return false;
    }
    for (int row = 0; row < height; ++row) {
        memcpy(&data_[static_cast<size_t>(y + row) * width_ + x],
               data + static_cast<size_t>(row) * stride, static_cast<size_t>(width));
    }
    return true;
}

void TextureAtlas::deleteTexture() {
    if (textureId_ == 0) return;
    const GLuint id = textureId_;
    glDeleteTextures(1, &id);
    textureId_ = 0;
}

unsigned TextureAtlas::upload() {
    if (textureId_ == 0) {
        GLuint id = 0;
        glGenTextures(1, &id);
        // textureId_ stays 0, so the next call tries again.
        if (id == 0) return 0;
        textureId_ = id;
        glBindTexture(GL_TEXTURE_2D, textureId_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    } else {
        glBindTexture(GL_TEXTURE_2D, textureId_);
    }
    // Rows are packed without padding. With GL's default alignment of 4, a width of 510 would be
    // read as 512 bytes a row and slant the image.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA8, width_, height_, 0, GL_ALPHA, GL_UNSIGNED_BYTE,
                 data_.data());
    return glGetError() == GL_NO_ERROR ? textureId_ : 0;
}

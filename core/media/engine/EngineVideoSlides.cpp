#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "base/file/ArcHandler.h"
#include "base/font/UniFont.h"
#include "base/logging/UniLogger.h"
#include "base/stream/Reader.h"
#include "media/engine/EngineVideo.h"
#include "video/canvas/FrameProducerCanvas.h"
#include "video/decoder/DecoderBMP.h"
#include "video/frame/FrameResult.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

// Still pictures of the engine: slides and icons loaded from the resource
// archive, and the head-up display canvas with its text and icon stamps.
// Loading runs on the thread that (re)starts the video subsystem, drawing on
// the core's control threads; both lock each picture while writing it and
// deliver through applySource. Resource names and contents come from the
// archive (and slide names from configuration): every size is checked
// against the buffer it goes into before a byte is read into it.

namespace {

bool isIcon(int source) {
    return source == VIDEO_SRC_ICON_CPU_SATURATION || source == VIDEO_SRC_ICON_HIGH_PCK_LOSS ||
           source == VIDEO_SRC_ICON_ENCRYPTED_MEDIA;
}

// A colour given and valid, or the default. UniColor's getters convert and
// cache, so the caller's colour is copied rather than read in place.
UniColor chosenColour(const UniColor* given, const UniColor& fallback) {
    if (given != nullptr) {
        UniColor copy(*given);
        if (copy.isValid()) return copy;
    }
    return fallback;
}

// The shadow of a label: white behind dark text (red and green at most 144),
// black behind the rest, with the text's alpha.
UniColor shadowOf(UniColor& colour) {
    int r = 0, g = 0, b = 0;
    unsigned alpha = 0;
    colour.getRGBA(&r, &g, &b, &alpha);
    const int level = r <= 144 && g <= 144 ? 255 : 0;
    UniColor shadow;
    shadow.setRGBA(level, level, level, static_cast<int>(alpha));
    return shadow;
}

// Reads up to n bytes; the number read.
int readFully(Reader* reader, uint8_t* out, int n) {
    int done = 0;
    while (done < n) {
        const int got = reader->readBytes(out + done, n - done);
        if (got <= 0) break;
        done += got;
    }
    return done;
}

}  // namespace

bool EngineVideo::loadSourceImage(int source, const char* resourceName, ArcHandler* archive) {
    if (archive == nullptr || resourceName == nullptr || resourceName[0] == '\0') {
        logger_->error("ArcHanddler is missing, failed to load res: %s.",
                       resourceName != nullptr ? resourceName : "");
        return false;
    }
    bool loaded = false;
    const auto reader = UniRef<Reader>::adopt(archive->openReader(resourceName));
    if (!reader) {
        logger_->warn("Failed to get reader for res: %s.", resourceName);
    } else {
        const UniStr name(resourceName);
        loaded = name.endsWithIgnoreCase(".RGBA")
                     ? loadRawSlide(source, resourceName, reader.get())
                     : loadBitmapSlide(source, resourceName, reader.get());
    }
    applySource(source);
    return loaded;
}

// Exactly 352 x 288 pixels of red, green, blue, alpha: an entry of any other
// length is refused unread. The bytes become the system's RGB32 order (blue,
// green, red, alpha) on the way in.
bool EngineVideo::loadRawSlide(int source, const char* name, Reader* reader) {
    const long size = reader->getSize();
    if (size > kRawSlideBytes) {
        logger_->error("Raw RGBA bitmap resource \"%s\" has %ld bytes instead of %d.", name, size,
                       kRawSlideBytes);
        return false;
    }
    std::vector<uint8_t> pixels(kRawSlideBytes);
    if (readFully(reader, pixels.data(), kRawSlideBytes) < kRawSlideBytes) {
        logger_->error("Failed to read raw RGBA bitmap from resource \"%s\".", name);
        return false;
    }
    uint8_t extra = 0;
    if (size < 0 && reader->readBytes(&extra, 1) > 0) {
        logger_->error("Raw RGBA bitmap resource \"%s\" has more than %d bytes.", name,
                       kRawSlideBytes);
        return false;
    }
    for (int i = 0; i < kRawSlideBytes; i += 4)
        std::swap(pixels[static_cast<size_t>(i)], pixels[static_cast<size_t>(i) + 2]);
    UniImgBuffer* image =
        isIcon(source) ? setSourceImageRGB32(source, pixels.data(), kRawSlideBytes, kRawSlideWidth,
                                             kRawSlideHeight, PIXEL_FORMAT_RGB32)
                       : setSourceImage(source, pixels.data(), kRawSlideBytes, kRawSlideWidth,
                                        kRawSlideHeight, PIXEL_FORMAT_RGB32, false);
    if (image == nullptr) {
        logger_->error("Unsupported bitmap format %s, resource \"%s\".",
                       pixelFormatName(PIXEL_FORMAT_RGB32), name);
        return false;
    }
    image->unlock();
    return true;
}

bool EngineVideo::loadBitmapSlide(int source, const char* name, Reader* reader) {
    const auto decoder = UniRef<DecoderBMP>::adopt(new DecoderBMP(reader, 1));
    if (decoder->errorFlags != 0) {
        logger_->error("Failed to read bitmap from resource \"%s\".", name);
        return false;
    }
    const int format = decoder->getNativePixelFormat();
    const int width = decoder->getWidth();
    const int height = decoder->getHeight();
    if (width < 1 || height < 1) {
        logger_->error("Bitmap size is invalid: width=%d height=%d (resource \"%s\").", width,
                       height, name);
        return false;
    }
    // A slide is at most the largest picture the video path carries; the
    // decoded frame must fit the picture made for it.
    if (width > kMaxSlideWidth || height > kMaxSlideHeight) {
        logger_->error("Bitmap of %dx%d is larger than a slide may be (%dx%d), resource \"%s\".",
                       width, height, kMaxSlideWidth, kMaxSlideHeight, name);
        return false;
    }
    const auto picture = UniRef<UniImgBuffer>::adopt(new UniImgBuffer(width, height, format));
    const int frameBytes = computeFrameSize(format, width, height);
    if (frameBytes <= 0 || picture->frameBytes <= 0) {
        logger_->error("Unsupported bitmap format %s, resource \"%s\".", pixelFormatName(format),
                       name);
        return false;
    }
    if (picture->getCapacity() < frameBytes) {
        logger_->error("Bitmap of %dx%d %s does not fit its picture of %d bytes, resource \"%s\".",
                       width, height, pixelFormatName(format), picture->getCapacity(), name);
        return false;
    }
    picture->lock();
    const int result = decoder->getFrame(picture->getData(), format);
    picture->unlock();
    if (result != NF_SUCCESS) {
        logger_->error("Failed to decode the bitmap resource \"%s\".", name);
        return false;
    }
    UniImgBuffer* image =
        isIcon(source)
            ? setSourceImageRGB32(source, picture->getData(), frameBytes, width, height, format)
            : setSourceImage(source, picture->getData(), frameBytes, width, height, format, false);
    if (image == nullptr) {
        logger_->error("Unsupported bitmap format %s, resource \"%s\".", pixelFormatName(format),
                       name);
        return false;
    }
    image->unlock();
    return true;
}

bool EngineVideo::setTextColor(const UniColor* colour) {
    if (colour == nullptr) return false;
    UniColor copy(*colour);
    if (!copy.isValid()) return false;
    std::lock_guard<std::mutex> guard(hudMutex_);
    textColor_ = copy;
    return true;
}

bool EngineVideo::setHudBackgroundColor(const UniColor* colour) {
    if (colour == nullptr) return false;
    UniColor copy(*colour);
    if (!copy.isValid()) return false;
    std::lock_guard<std::mutex> guard(hudMutex_);
    hudBackground_ = copy;
    return true;
}

bool EngineVideo::createHudCanvas(int width, int height) {
    if (width < 1 || height < 1 || width > kMaxSlideWidth || height > kMaxSlideHeight) return false;
    UniImgBuffer* canvas = imageOf(VIDEO_SRC_HEAD_UP_DISPLAY, true);
    canvas->lock();
    canvas->pixelFormat = PIXEL_FORMAT_RGB32;
    const bool ok = canvas->resize(width, height) && canvas->getCapacity() >= canvas->frameBytes;
    if (ok) std::memset(canvas->getData(), 0, static_cast<size_t>(canvas->frameBytes));
    canvas->unlock();
    return ok;
}

UniRef<UniImgBuffer> EngineVideo::getHudCanvas() {
    UniImgBuffer* canvas = rgbImages_[VIDEO_SRC_HEAD_UP_DISPLAY].load(std::memory_order_acquire);
    if (canvas == nullptr || canvas->width < 1 || canvas->height < 1) return nullptr;
    return UniRef<UniImgBuffer>(canvas);
}

void EngineVideo::clearHud(const UniColor* colour, bool apply) {
    UniColor fill;
    {
        std::lock_guard<std::mutex> guard(hudMutex_);
        fill = chosenColour(colour, hudBackground_);
    }
    const UniRef<UniImgBuffer> canvas = getHudCanvas();
    if (!canvas) return;
    int r = 0, g = 0, b = 0;
    unsigned alpha = 0;
    fill.getRGBA(&r, &g, &b, &alpha);
    // The canvas is RGB32, so the colour goes in as blue, green, red, alpha,
    // the order its text is drawn in.
    const uint8_t pixel[4] = {static_cast<uint8_t>(b), static_cast<uint8_t>(g),
                              static_cast<uint8_t>(r), static_cast<uint8_t>(alpha)};
    canvas->lock();
    const size_t row = static_cast<size_t>(canvas->width) * 4;
    uint8_t* data = canvas->getData();
    for (int x = 0; x < canvas->width; ++x)
        std::memcpy(data + 4 * static_cast<size_t>(x), pixel, 4);
    for (int y = 1; y < canvas->height; ++y) std::memcpy(data + y * row, data, row);
    canvas->unlock();
    if (apply) applySource(VIDEO_SRC_HEAD_UP_DISPLAY);
}

void EngineVideo::refreshHud() {
    applySource(VIDEO_SRC_HEAD_UP_DISPLAY);
}

bool EngineVideo::drawHudText(int x, int y, const char* text, const UniColor* colour, bool apply) {
    UniColor ink;
    {
        std::lock_guard<std::mutex> guard(hudMutex_);
        ink = chosenColour(colour, textColor_);
    }
    const UniRef<UniImgBuffer> canvas = getHudCanvas();
    if (!canvas) return false;
    canvas->lock();
    const bool fits =
        text != nullptr && x >= 0 && x < canvas->width && y >= 0 && y < canvas->height;
    const auto font = UniRef<UniFont>::adopt(UniFont::create(UniStr("ddt_8x8")));
    bool drawn = false;
    if (font && font->getType() == UniFont::TYPE_RASTER && fits) {
        UniColor shadow = shadowOf(ink);
        FrameProducerCanvas::drawTextBGRA(canvas->getData(), canvas->width, canvas->height, x + 1,
                                          y + 1, text, &shadow, font.get());
        FrameProducerCanvas::drawTextBGRA(canvas->getData(), canvas->width, canvas->height, x, y,
                                          text, &ink, font.get());
        drawn = true;
    }
    canvas->unlock();
    if (drawn && apply) applySource(VIDEO_SRC_HEAD_UP_DISPLAY);
    return drawn;
}

bool EngineVideo::drawHudIcon(int x, int y, int icon, bool apply) {
    if (!isIcon(icon)) return false;
    UniImgBuffer* stamp = rgbImages_[icon].load(std::memory_order_acquire);
    if (stamp == nullptr) return false;
    const UniRef<UniImgBuffer> canvas = getHudCanvas();
    if (!canvas) return false;
    int copied = 0;
    stamp->lock();
    canvas->lock();
    if (stamp->width > 0 && stamp->height > 0 && stamp->pixelFormat == PIXEL_FORMAT_RGB32 &&
        stamp->getCapacity() >= stamp->frameBytes) {
        for (int row = 0; row < stamp->height; ++row) {
            const int cy = y + row;
            if (cy < 0 || cy >= canvas->height) continue;
            const int first = x < 0 ? -x : 0;
            const int last = std::min(stamp->width, canvas->width - x);
            if (first >= last) continue;
            std::memcpy(
                canvas->getData() + (static_cast<size_t>(cy) * canvas->width + x + first) * 4,
                stamp->getData() + (static_cast<size_t>(row) * stamp->width + first) * 4,
                static_cast<size_t>(last - first) * 4);
            copied += last - first;
        }
    }
    canvas->unlock();
    stamp->unlock();
    if (copied == 0) return false;
    if (apply) applySource(VIDEO_SRC_HEAD_UP_DISPLAY);
    return true;
}

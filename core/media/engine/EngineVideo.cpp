/*
 * Keeps a picture for each numbered video source and hands it to the composers' renderers that the
 * current routes name. A frame enters through setSourceImage or setSourceImageRGB32, which check
 * it, convert it into the source's own buffer and return that buffer locked. Once the caller has
 * unlocked it, applySource looks up the renderers and deliverImage picks the picture in the format
 * each one wants. Flags and routes live in an immutable snapshot that writers copy, change and
 * replace under mutex_, so delivery works from one consistent table without waiting for a state
 * change. The composers are made in the constructor and their slots stay fixed until the
 * destructor, which is why delivery reads them without a lock.
 */
#include "media/engine/EngineVideo.h"

#include <cstring>
#include <string>

#include "base/logging/UniLogger.h"
#include "composer/RendererVideoVComp.h"
#include "composer/VideoComposer.h"
#include "composer/layout/VideoComposerLayout.h"
#include "media/engine/EngineVideoOwner.h"
#include "video/decoder/DecoderMJPEG.h"
#include "video/denoise/VideoDenoise.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"
#include "video/image/FrameConverter.h"

namespace {

// The initial layout of a line output: slides over the picture, the local
// picture centred and cut to fill, the other line's remote video off.
constexpr const char* kLineOutputBlocks[] = {
    "VIDEO_DST_SLIDE_STARTING_CALL   = { enabled = false, priority = 90,  keep_aspect_ratio = "
    "true,  halign = "
    "center, valign = center }",
    "VIDEO_DST_SLIDE_CALL_ON_HOLD    = { enabled = false, priority = 95,  keep_aspect_ratio = "
    "true, crop_y = true, "
    "crop_x = true, halign = center, valign = center }",
    "VIDEO_SRC_SLIDE_PRIVACY_MODE    = { enabled = false, priority = 92,  keep_aspect_ratio = "
    "true, crop_y = true, "
    "crop_x = true, halign = center, valign = center }",
    "VIDEO_SRC_SLIDE_AUDIO_ONLY      = { enabled = false, priority = 90,  keep_aspect_ratio = "
    "true, crop_y = true, "
    "crop_x = true, halign = center, valign = center }",
    "VIDEO_SRC_SLIDE_NO_WEBCAM       = { enabled = false, priority = 90,  keep_aspect_ratio = "
    "true, crop_y = true, "
    "crop_x = true, halign = center, valign = center }",
    "VIDEO_DST_RECORDING_OVERLAY   = { enabled = false, priority = 100, keep_aspect_ratio = true, "
    "crop_y = true, "
    "halign = center, valign = center }",
    "VIDEO_DST_LOCAL               = { enabled = true,  priority = 10,  keep_aspect_ratio = true, "
    "halign = center, "
    "valign = center, crop_y = true }",
    "VIDEO_DST_SECONDARY_0_REMOTE  = { enabled = false, priority = 20,  keep_aspect_ratio = true }",
    "VIDEO_SRC_CAM                 = { enabled = false }",
    "VIDEO_SRC_LINE_0_REMOTE       = { enabled = false }",
    "VIDEO_SRC_LINE_1_REMOTE       = { enabled = false }",
    "VIDEO_SRC_LINE_0_REMOTE_H239  = { enabled = false }",
    "VIDEO_SRC_LINE_1_REMOTE_H239  = { enabled = false }",
    "VIDEO_SRC_LINE_0_LOCAL_H239   = { enabled = false }",
    "VIDEO_SRC_LINE_1_LOCAL_H239   = { enabled = false }",
};

// The main composer's initial layout, applied by createMainComposer: the head-up display and the
// local picture start enabled, the other line's remote video starts disabled.
constexpr const char* kMainBlocks[] = {
    "VIDEO_DST_HEAD_UP_DISPLAY      = { enabled = true, priority = 8, halign = center, valign = "
    "center, "
    "keep_aspect_ratio = false, crop_y = false, ignore_if_invalid = true }",
    "VIDEO_DST_LOCAL                = { enabled = true, priority = 2, halign = center, valign = "
    "center, "
    "keep_aspect_ratio = true }",
    "VIDEO_DST_SECONDARY_0_REMOTE   = { enabled = false, priority = 1, keep_aspect_ratio = true }",
};

// The line outputs' sources, in the order they are added.
constexpr const char* kLineOutputSources[] = {
    "VIDEO_DST_LOCAL", "VIDEO_DST_SLIDE_STARTING_CALL", "VIDEO_DST_SLIDE_CALL_ON_HOLD",
    "VIDEO_DST_RECORDING_OVERLAY", "VIDEO_DST_SECONDARY_0_REMOTE"};

// The presentation output's one source: centred, keeping its shape.
constexpr uint32_t kPresentationOptions = 26;

// N is deduced from the array, so a block can be added without changing a count. Adjacent literals
// without a comma between them form one block. The blanks go between blocks, not before the first
// or after the last: three blocks with 36 blanks give two gaps of 36 spaces.
template <size_t N>
std::string joinBlocks(const char* const (&blocks)[N], int blanks) {
    std::string text;
    for (size_t i = 0; i < N; ++i) {
        if (i > 0) text.append(static_cast<size_t>(blanks), ' ');
        text += blocks[i];
    }
    return text;
}

// Frames from outside are bounded: no camera, grabber or decoder hands more.
constexpr int kMaxFrameSide = 8192;
// Faults that can repeat with every frame are logged at the 1st, 101st, ...
constexpr int kEngineLogEvery = 100;

// What the conversions of a pixel format read: the whole frame of that
// format and size (the copying formats read what they are given).
bool convertsWholeFrames(int format) {
    // True makes setSourceImage insist on a full-length frame with even sides. I420, I420A and
    // MONO fall to the default because convertInto limits their copies to the bytes given.
    switch (format) {
        case PIXEL_FORMAT_RGB24:
        case PIXEL_FORMAT_RGB32:
        case PIXEL_FORMAT_YUY2:
        case PIXEL_FORMAT_UYVY:
        case PIXEL_FORMAT_HDYC:
        case PIXEL_FORMAT_YV12:
        case PIXEL_FORMAT_NV21:
        case PIXEL_FORMAT_NV12:
            return true;
        default:
            return false;
    }
}

// UYVY and HDYC in YUY2 order, per thread: the capturer's buffer is shared
// with its other listeners and is never written.
thread_local std::vector<uint8_t> tlsReorderScratch;

}  // namespace

// The line count is clamped to 0..2, so 5 becomes 2 and -1 becomes 0. The owner may be null: the
// engine then has no composers and blackPlaceholder_ is set.
EngineVideo::EngineVideo(EngineVideoOwner* owner, int numLines)
    : owner_(owner),
      logger_(UniLogger::getLogger("EngineVideo")),
      numLines_(numLines < 0 ? 0 : (numLines > 2 ? 2 : numLines)),
      blackPlaceholder_(owner == nullptr || !owner->isHighEndVideoEnabled()),
      mjpegDecoder_(std::make_unique<DecoderMJPEG>()) {
    // A first snapshot must exist before updateAllRoutes below, because every writer starts by
    // copying the current one. No lock is taken, since no other thread can know the object yet.
    auto first = std::make_shared<Snapshot>();
    first->flags.numLines = numLines_;
    snapshot_ = first;
    if (owner_ != nullptr) {
        for (int line = 0; line < numLines_; ++line) createLineOutput(line);
        createMainComposer();
    }
    // Without lines the routes stay as the new table was constructed.
    if (numLines_ >= 1) updateAllRoutes();
    // Slots can be empty here: with a null owner, with a single line, or where the owner returned
    // no composer.
    for (const UniRef<VideoComposer>& composer : composers_) {
        if (composer != nullptr) composer->setScalingMode(1);
    }
}

EngineVideo::~EngineVideo() {
    // Taking and releasing the mutex waits for a state change that is still inside its locked
    // section.
    mutex_.lock();
    mutex_.unlock();
    for (int i = 0; i < kVideoCapturerCount; ++i) {
        // A capturer thread holds its slot's mutex while it handles a frame, so this waits for
        // that frame to end before the capturer is released.
        std::lock_guard<std::mutex> slot(slotMutex_[i]);
        capturers_[i].reset();
    }
    for (int s = 0; s < kVideoSourceCount; ++s) {
        // The published pointers are cleared before the owning references, so that no slot still
        // names an image whose reference has been dropped.
        images_[s].store(nullptr);
        rgbImages_[s].store(nullptr);
        ownedImages_[s].reset();
        ownedRgbImages_[s].reset();
    }
    for (UniRef<VideoComposer>& composer : composers_) composer.reset();
    for (UniRef<VideoDenoise>& denoiser : denoisers_) denoiser.reset();
    prevCameraImage_.reset();
}

void EngineVideo::createLineOutput(int line) {
    const int slot = line == 0 ? VCOMP_LINE_0_OUT : VCOMP_LINE_1_OUT;
    const int presentationSlot = line == 0 ? VCOMP_LINE_0_H239_OUT : VCOMP_LINE_1_H239_OUT;
    // Built on the first call and shared by both lines, as the text does not depend on the line.
    static const std::string lineText = joinBlocks(kLineOutputBlocks, 36);
    composers_[slot] = UniRef<VideoComposer>::adopt(
        owner_->createComposer(videoComposerName(slot), EngineVideoOwner::COMPOSER_CLASS_SOFTWARE));
    if (VideoComposer* out = composers_[slot].get()) {
        // The sources are added before the layout is read and parsed, because a block takes effect
        // only for a source the composer already has.
        for (const char* name : kLineOutputSources) out->addSource(name);
        VideoComposerLayout layout("default");
        // The layout is read, changed and written back, so that entries the text does not mention
        // keep the composer's own values.
        out->getLayout(layout);
        // Blocks naming no source of this composer change nothing.
        layout.setFromString(lineText.c_str(), nullptr);
        out->setLayout(layout);
    }
    composers_[presentationSlot] = UniRef<VideoComposer>::adopt(owner_->createComposer(
        videoComposerName(presentationSlot), EngineVideoOwner::COMPOSER_CLASS_SOFTWARE));
    if (VideoComposer* presentation = composers_[presentationSlot].get()) {
        const char* name = videoDestinationName(VIDEO_DST_LOCAL_H239);
        presentation->addSource(name);
        VideoComposerLayout layout("default");
        presentation->getLayout(layout);
        VideoSourceLayoutEntry entry;
        // If the composer's layout has no entry for the source, the layout goes back unchanged.
        if (layout.getSource(UniStr(name), entry)) {
            entry.enabled = true;
            entry.flags = kPresentationOptions;
            entry.given = kPresentationOptions;
            layout.setSource(UniStr(name), entry);
        }
        presentation->setLayout(layout);
    }
}

// Unlike the line outputs, this composer is of the owner's default class. Like createLineOutput it
// needs a non-null owner_.
void EngineVideo::createMainComposer() {
    static const std::string mainText = joinBlocks(kMainBlocks, 37);
    composers_[VCOMP_MAIN] = UniRef<VideoComposer>::adopt(owner_->createComposer(
        videoComposerName(VCOMP_MAIN), EngineVideoOwner::COMPOSER_CLASS_DEFAULT));
    VideoComposer* main = composers_[VCOMP_MAIN].get();
    // An empty slot is allowed: applySource and isSourceShown skip it.
    if (main == nullptr) return;
    for (int source : {VIDEO_SRC_LINE_0_REMOTE, VIDEO_SRC_LINE_0_REMOTE_H239})
        main->addSource(videoSourceName(source));
    VideoComposerLayout layout("default");
    main->getLayout(layout);
    layout.setFromString(mainText.c_str(), nullptr);
    main->setLayout(layout);
}

// ---- state snapshots ----

std::shared_ptr<const EngineVideo::Snapshot> EngineVideo::snapshot() const {
    // The lock covers just the copy of the shared pointer. The caller's copy keeps its flags and
    // routes alive and unchanged even if a writer publishes a new snapshot meanwhile.
    std::lock_guard<std::mutex> guard(snapshotMutex_);
    return snapshot_;
}

// Recomputes one destination in one composer from the current flags. mutex_ is held from the copy
// to the publication: otherwise two writers could start from the same snapshot and the later one
// would undo the earlier one's change.
void EngineVideo::updateRoute(int composer, int destination) {
    std::lock_guard<UniMutex> writer(mutex_);
    auto next = std::make_shared<Snapshot>(*snapshot());
    next->routes.update(composer, destination, next->flags);
    // This must come after the call of snapshot() above, which takes the same non-recursive mutex
    // itself.
    std::lock_guard<std::mutex> guard(snapshotMutex_);
    snapshot_ = std::move(next);
}

void EngineVideo::updateAllRoutes() {
    // The change is empty, but changeState still recomputes every route from the flags and
    // publishes the result.
    changeState([](VideoRouteFlags&) {});
}

// Each call takes the snapshot of that moment, so two calls in a row may answer from different
// tables. Code that needs several consistent answers should hold one snapshot, as applySource
// does.
int EngineVideo::getRoute(int composer, int source) const {
    return snapshot()->routes.at(composer, source);
}

VideoRouteFlags EngineVideo::getFlags() const {
    return snapshot()->flags;
}

int EngineVideo::getCurrentLine() const {
    return snapshot()->flags.currentLine;
}

// ---- pictures ----

UniImgBuffer* EngineVideo::imageOf(int source, bool rgb) {
    // The caller must have checked the source's range. The acquire load pairs with the release
    // store below: a thread that sees the pointer also sees the fully built image, so the usual
    // case needs no lock.
    std::atomic<UniImgBuffer*>& slot = rgb ? rgbImages_[source] : images_[source];
    UniImgBuffer* image = slot.load(std::memory_order_acquire);
    if (image != nullptr) return image;
    std::lock_guard<std::mutex> guard(imagesMutex_);
    // Looked at again under the lock, since another thread may have made the image between the
    // first load and here. Without this a second image would replace one already handed out.
    image = slot.load(std::memory_order_acquire);
    if (image == nullptr) {
        UniRef<UniImgBuffer>& owner = rgb ? ownedRgbImages_[source] : ownedImages_[source];
        // The image starts at 0 x 0 and is sized by whoever first stores a picture in it. The
        // owning reference is set before the pointer is published.
        owner = UniRef<UniImgBuffer>::adopt(
            new UniImgBuffer(0, 0, rgb ? PIXEL_FORMAT_RGB32 : PIXEL_FORMAT_I420));
        image = owner.get();
        slot.store(image, std::memory_order_release);
    }
    return image;
}

// Does not create a picture, unlike imageOf. The reference returned keeps the image alive but does
// not lock it.
UniRef<UniImgBuffer> EngineVideo::getSourceImage(int source) {
    if (source < 0 || source >= kVideoSourceCount) return nullptr;
    return UniRef<UniImgBuffer>(images_[source].load(std::memory_order_acquire));
}

void EngineVideo::applySource(int source) {
    // One snapshot serves the whole pass, so all composers are fed from the same table even if the
    // routes change meanwhile.
    const std::shared_ptr<const Snapshot> state = snapshot();
    // Shared by all deliveries of this pass, so the source is converted to RGB32 at most once.
    bool converted = false;
    for (int c = 0; c < kVideoComposerCount; ++c) {
        VideoComposer* composer = composers_[c].get();
        if (composer == nullptr) continue;
        // The main composer can take a source twice: through a renderer named after the source,
        // and below through one named after its routed destination.
        if (c == VCOMP_MAIN) {
            if (const UniRef<RendererVideoVComp> own = composer->getSource(videoSourceName(source)))
                deliverImage(source, own.get(), source == VIDEO_SRC_NONE, converted);
        }
        // The range is checked after the lookup by name and before the route table is indexed.
        if (source < 0 || source >= kVideoSourceCount) continue;
        const int destination = state->routes.at(c, source);
        if (destination < 0) continue;
        if (const UniRef<RendererVideoVComp> routed =
                composer->getSource(videoDestinationName(destination)))
            deliverImage(source, routed.get(), source == VIDEO_SRC_NONE, converted);
    }
}

// Follows the same lookups as applySource but delivers nothing and stops at the first renderer
// found. The answer holds for this moment only, as routes can change right after.
bool EngineVideo::isSourceShown(int source) {
    const std::shared_ptr<const Snapshot> state = snapshot();
    for (int c = 0; c < kVideoComposerCount; ++c) {
        VideoComposer* composer = composers_[c].get();
        if (composer == nullptr) continue;
        UniRef<RendererVideoVComp> renderer;
        if (c == VCOMP_MAIN) renderer = composer->getSource(videoSourceName(source));
        const int destination = state->routes.at(c, source);
        // The routed renderer is looked up only if the source has none of its own, since one is
        // enough for the answer.
        if (!renderer && destination >= 0)
            renderer = composer->getSource(videoDestinationName(destination));
        if (renderer) return true;
    }
    return false;
}

// The renderer's pixel format decides which of the source's two pictures it gets. With no matching
// picture the renderer is still called, with null.
void EngineVideo::deliverImage(int source, RendererVideoVComp* renderer, bool isNone,
                               bool& converted) {
    if (isNone) {
        renderer->clearImage();
        return;
    }
    const int format = renderer->getPixelFormat();
    UniImgBuffer* picture = nullptr;
    const bool known = source >= 0 && source < kVideoSourceCount;
    // The head-up display is drawn directly in RGB32, so its RGB picture is passed on as it is and
    // must not be overwritten by the conversion below.
    if (known && source == VIDEO_SRC_HEAD_UP_DISPLAY) {
        if (format == PIXEL_FORMAT_RGB32)
            picture = rgbImages_[source].load(std::memory_order_acquire);
    } else if (known && format == PIXEL_FORMAT_I420) {
        picture = images_[source].load(std::memory_order_acquire);
    } else if (known && format == PIXEL_FORMAT_RGB32) {
        UniImgBuffer* image = images_[source].load(std::memory_order_acquire);
        if (image != nullptr) {
            UniImgBuffer* rgb = imageOf(source, true);
            if (!converted) {
                // Once per pass, however many RGB renderers take the source.
                image->lock();
                // Both images stay locked during the conversion, so neither can be resized or
                // rewritten under it. The source's picture is locked first; code that needs both
                // should keep that order.
                rgb->lock();
                rgb->pixelFormat = PIXEL_FORMAT_RGB32;
                // The RGB picture follows the source's current size. The capacity is checked too,
                // because the conversion writes a whole frame.
                const bool sized = rgb->resize(image->width, image->height) &&
                                   rgb->getCapacity() >= rgb->frameBytes;
                rgb->pixelAspectRatio = image->pixelAspectRatio;
                // An image that has been created but not yet filled is 0 x 0 and has nothing to
                // convert.
                if (sized && image->width > 0 && image->height > 0) {
                    FrameConverter::i420ToBGRA(image->getData(), rgb->getData(), image->width,
                                               image->height, 255, true,
                                               static_cast<size_t>(image->getCapacity()),
                                               static_cast<size_t>(rgb->getCapacity()));
                }
                rgb->unlock();
                image->unlock();
                // Set even when the conversion was skipped, so it is not tried again for the next
                // renderer of this pass.
                converted = true;
            }
            picture = rgb;
        }
    }
    renderer->renderImage(picture);
}

void EngineVideo::refuse(const char* why, int source, int width, int height, int pixelFormat,
                         int size) {
    // fetch_add returns the old value, so each refusal gets its own number starting at 1. Numbers
    // 1, 101 and 201 are logged, since 0, 100 and 200 divide evenly by 100. The count runs over
    // all sources and reasons, not just those in the message.
    const int count = refusedFrames_.fetch_add(1) + 1;
    if ((count - 1) % kEngineLogEvery == 0) {
        logger_->warn(
            "EngineVideo: frame of %s refused, %s: %d x %d %s, %d bytes (%d times, logged every "
            "100)",
            videoSourceName(source), why, width, height, pixelFormatName(pixelFormat), size, count);
    }
}

// The sign of size matters: a positive one is the number of bytes at data, a negative one vouches
// for a whole frame, and 0 only sizes the image. On success the image is still locked; on every
// null return it is not.
UniImgBuffer* EngineVideo::setSourceImage(int source, const uint8_t* data, int size, int width,
                                          int height, int pixelFormat, bool bottomUp) {
    if (source < 0 || source >= kVideoSourceCount) return nullptr;
    if (width < 1 || height < 1 || width > kMaxFrameSide || height > kMaxFrameSide) {
        refuse("unusable size", source, width, height, pixelFormat, size);
        return nullptr;
    }
    if (convertsWholeFrames(pixelFormat)) {
        // Every conversion reads a whole frame of its format and size: a
        // shorter one is never read past its end.
        const int needed = computeFrameSize(pixelFormat, width, height);
        // A 640 x 480 NV12 frame takes 460800 bytes, so a size of 460799 is refused. Zero and
        // negative sizes pass, as they carry no length to compare.
        if (size > 0 && size < needed) {
            refuse("shorter than its format and size", source, width, height, pixelFormat, size);
            return nullptr;
        }
        // In the 4:2:0 result each chroma sample covers two pixels across and two down, so these
        // conversions need even sides: 641 x 480 is refused however many bytes come with it.
        if ((width & 1) != 0 || (height & 1) != 0) {
            refuse("odd size for its format", source, width, height, pixelFormat, size);
            return nullptr;
        }
    }
    // Returns without counting a refusal, as does a source out of range.
    if (size > 0 && data == nullptr) return nullptr;
    // RGB32 and I420A carry alpha, so their picture keeps an alpha plane; other formats are stored
    // without one.
    const int stored = (pixelFormat == PIXEL_FORMAT_RGB32 || pixelFormat == PIXEL_FORMAT_I420A)
                           ? PIXEL_FORMAT_I420A
                           : PIXEL_FORMAT_I420;
    // Fetched after the checks, so a frame they refuse neither creates nor touches the source's
    // picture.
    UniImgBuffer* image = imageOf(source, false);
    image->lock();
    // Set before resize, which is given just the sides, so that the frame size is worked out for
    // the new format.
    image->pixelFormat = stored;
    if (!image->resize(width, height) || image->getCapacity() < image->frameBytes) {
        image->unlock();
        refuse("no memory", source, width, height, pixelFormat, size);
        return nullptr;
    }
    // With size 0 the conversion is skipped and the caller gets a sized, locked image to fill.
    // After a failed conversion the image keeps its new size and format.
    if (size != 0 && !convertInto(image, data, size, width, height, pixelFormat, bottomUp)) {
        image->unlock();
        refuse("not convertible", source, width, height, pixelFormat, size);
        return nullptr;
    }
    return image;
}

// Expects the image locked and already sized, and the frame checked by setSourceImage. bottomUp
// matters for RGB24 and RGB32 only; the other formats ignore it.
bool EngineVideo::convertInto(UniImgBuffer* image, const uint8_t* src, int size, int w, int h,
                              int format, bool bottomUp) {
    uint8_t* dst = image->getData();
    // The number of luma bytes, and so the offset of the first chroma plane. With sides of at most
    // 8192 it is at most 67108864, so the int products here do not overflow.
    const int n = w * h;
    const size_t dstBytes = static_cast<size_t>(image->getCapacity());
    // A negative size: the caller hands a whole frame.
    const size_t srcBytes = size < 0 ? FrameConverter::kUnchecked : static_cast<size_t>(size);
    switch (format) {
        case PIXEL_FORMAT_RGB24:
            return FrameConverter::bgr24ToI420(src, dst, w, h, bottomUp, srcBytes, dstBytes);
        case PIXEL_FORMAT_RGB32:
            return FrameConverter::bgraToI420A(src, dst, w, h, bottomUp, srcBytes, dstBytes);
        case PIXEL_FORMAT_YUY2:
            return FrameConverter::yuy2ToI420(src, dst, w, h, false, false, srcBytes, dstBytes);
        case PIXEL_FORMAT_UYVY:
        case PIXEL_FORMAT_HDYC: {
            std::vector<uint8_t>& scratch = tlsReorderScratch;
            // Two bytes per pixel: 614400 for 640 x 480. The vector keeps its capacity between
            // frames, so a steady frame size does not allocate again.
            scratch.resize(2 * static_cast<size_t>(n));
            // Swapping each byte pair turns U Y V Y into Y U Y V, which the YUY2 conversion can
            // read. If the swap fails, the conversion is not run on a stale scratch buffer.
            return FrameConverter::swapBytePairs(src, scratch.data(), w, h, srcBytes,
                                                 scratch.size()) &&
                   FrameConverter::yuy2ToI420(scratch.data(), dst, w, h, false, false,
                                              scratch.size(), dstBytes);
        }
        case PIXEL_FORMAT_YV12:
            // Y, then the chroma planes in the other order.
            std::memcpy(dst, src, static_cast<size_t>(n));
            // For 640 x 480, n is 307200 and a chroma plane is 76800 bytes: U is read at 384000
            // and written at 307200, and V the other way round. The even sides checked earlier
            // make n / 4 exact.
            std::memcpy(dst + n, src + n + n / 4, static_cast<size_t>(n / 4));
            std::memcpy(dst + n + n / 4, src + n, static_cast<size_t>(n / 4));
            return true;
        case PIXEL_FORMAT_MONO: {
            // Luma alone, cut or padded to n. For 4 x 2 pixels and 6 bytes, 6 are copied and the
            // last 2 become 16, video black; the chroma after them is set to 128, which means no
            // colour.
            const int copied = size < 0 || size > n ? n : size;
            std::memcpy(dst, src, static_cast<size_t>(copied));
            std::memset(dst + copied, 16, static_cast<size_t>(n - copied));
            std::memset(dst + n, 128, static_cast<size_t>(image->frameBytes - n));
            return true;
        }
        case PIXEL_FORMAT_NV21:
            // No lengths are passed here or for NV12, so these conversions rely on the length
            // check in setSourceImage.
            return FrameConverter::nv21ToI420(src, dst, w, h);
        case PIXEL_FORMAT_NV12:
            // The interleaved chroma plane follows the n luma bytes directly.
            return FrameConverter::nv12ToI420(src, src + n, dst, w, h);
        default: {
            // The bytes are already in the stored layout. A longer frame is cut to the image's
            // size; after a shorter one the rest of the buffer keeps what it held.
            const int copied = size < 0 || size > image->frameBytes ? image->frameBytes : size;
            std::memcpy(dst, src, static_cast<size_t>(copied));
            return true;
        }
    }
}

// size and the lock on return work as in setSourceImage, but the result goes to the source's
// separate RGB32 picture. RGB24 is widened, I420 and I420A are converted, and any other format is
// copied byte for byte.
UniImgBuffer* EngineVideo::setSourceImageRGB32(int source, const uint8_t* data, int size, int width,
                                               int height, int pixelFormat) {
    if (source < 0 || source >= kVideoSourceCount) return nullptr;
    if (width < 1 || height < 1 || width > kMaxFrameSide || height > kMaxFrameSide) {
        refuse("unusable size", source, width, height, pixelFormat, size);
        return nullptr;
    }
    const bool widens = pixelFormat == PIXEL_FORMAT_RGB24;
    const bool fromYuv = pixelFormat == PIXEL_FORMAT_I420 || pixelFormat == PIXEL_FORMAT_I420A;
    if (widens || fromYuv) {
        // I420A is measured as plain I420, because the conversion reads the colour planes and
        // writes a fixed alpha of 255. For 640 x 480 that is 460800 bytes.
        const int needed =
            computeFrameSize(widens ? PIXEL_FORMAT_RGB24 : PIXEL_FORMAT_I420, width, height);
        if (size > 0 && size < needed) {
            refuse("shorter than its format and size", source, width, height, pixelFormat, size);
            return nullptr;
        }
        // RGB24 has no shared chroma samples, so it may have odd sides.
        if (fromYuv && ((width & 1) != 0 || (height & 1) != 0)) {
            refuse("odd size for its format", source, width, height, pixelFormat, size);
            return nullptr;
        }
    }
    if (size > 0 && data == nullptr) return nullptr;
    UniImgBuffer* image = imageOf(source, true);
    image->lock();
    image->pixelFormat = PIXEL_FORMAT_RGB32;
    if (!image->resize(width, height) || image->getCapacity() < image->frameBytes) {
        image->unlock();
        refuse("no memory", source, width, height, pixelFormat, size);
        return nullptr;
    }
    // The sized image is returned locked with its content not set, for the caller to draw into.
    if (size == 0) return image;
    bool ok = true;
    if (widens) {
        // Takes no source length, so the check above is what keeps a short frame from being read
        // past its end.
        ok = FrameConverter::bgr24ToBGRA(data, image->getData(), width, height, 255, 1);
    } else if (fromYuv) {
        ok = FrameConverter::i420ToBGRA(
            data, image->getData(), width, height, 255, true,
            size < 0 ? FrameConverter::kUnchecked : static_cast<size_t>(size),
            static_cast<size_t>(image->getCapacity()));
    } else {
        // At most one whole frame is copied; a shorter input fills just the start of the image.
        const int copied = size < 0 || size > image->frameBytes ? image->frameBytes : size;
        std::memcpy(image->getData(), data, static_cast<size_t>(copied));
    }
    // Only the two conversions can fail; the plain copy leaves ok true. The lock must be released
    // here because a caller that gets null has nothing to unlock.
    if (!ok) {
        image->unlock();
        refuse("not convertible", source, width, height, pixelFormat, size);
        return nullptr;
    }
    return image;
}

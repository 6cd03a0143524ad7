// corehost: the headless client of the core. Command lines come on standard
// input (or from a script), each handed to the JSON channel as it stands;
// every response and event the channel delivers is one flushed line on
// standard output, and nothing else is. The host's own lines go to standard
// error.
//
//   corehost [--script FILE] [--quit-wait SECONDS] [--file-devices FOLDER]
//            [--marks FILE] [--decoded-video FILE]
//
// --file-devices installs the core's file-driven devices (a microphone
// playing a tone, a loudspeaker writing a WAV, a camera playing a Y4M
// pattern, their files in FOLDER) in place of the machine's, so the settings
// can name them ("File microphone", "File loudspeaker", "File camera").
//
// A script holds command lines, "#" comments,
//   await NAME [member=value ...] [after] [within SECONDS]
// which waits (10 s unless told) for a response or event of that name whose
// result (or details) hold those members, not taken by an earlier await
// ("after": and delivered after the one the previous await took), and
// "sleep SECONDS"; "${VAR}" is read from the environment.
//
// For whoever measures a call afterwards (tools/corehostcall):
// --marks writes one line per delivery, "<ms> <samples> <text>": the
// monotonic clock's milliseconds (CLOCK_MONOTONIC, shared by the
// processes of the machine) and how many samples the file
// loudspeaker had written by then, so the loudspeaker's WAV can be cut at
// the call's events. --decoded-video writes the far end's decoded pictures
// (line 0's remote video as the main composer holds it, each new picture
// once) into FILE as YUV4MPEG2 and their times in FILE.times, "<ms>" a
// line on the same clock.
//
// The host starts the channel with its own command line, which starts the
// application facade: a second corehost of the same user (the same runtime
// folder) hands its command line over to the first and ends with 1 at once.
// After a "quit" has been queued the host polls whether the core has
// uninitialised every 50 ms, at most --quit-wait seconds (10), then stops and
// destroys the channel. Exit status 0 when every await was met and the core
// uninitialised, else 1.
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CorehostScript.h"
#include "api/channel/TaveshCoreJSONListener.h"
#include "api/json/TaveshCoreJSON.h"
#include "app/core/CorePaths.h"
#include "app/core/TaveshCore.h"
#include "base/file/ArcHandlerFileSys.h"
#include "base/file/UniPath.h"
#include "base/logging/UniLogger.h"
#include "base/text/UniStrList.h"
#include "composer/passthrough/VideoComposer_OSX.h"
#include "composer/software/RendererVideoVCompSW.h"
#include "devices/files/FileMediaDevices.h"
#include "media/manager/MediaManager.h"
#include "video/frame/PixelFormat.h"
#include "video/frame/UniImgBuffer.h"

namespace {

constexpr int kPollMs = 50;
constexpr int kDefaultQuitWaitSeconds = 10;
constexpr int kDrainWaitMs = 2000;
constexpr const char* kApplicationName = "Tavesh";
constexpr int kPicturePollMs = 5;

using Clock = std::chrono::steady_clock;

// The monotonic clock in milliseconds: the same in every process of the
// machine, so two hosts' marks line up.
long long monotonicMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
        .count();
}

// Prints every delivery as one line and keeps it for the awaits.
class LinePrinter : public TaveshCoreJSONListener {
public:
    struct Delivery {
        bool isEvent;
        std::string name;
        std::string text;
        bool used = false;
    };

    // Each delivery also as a mark line into marks (when not null), with the
    // loudspeaker's position from devices.
    void setMarks(std::FILE* marks, const FileMediaDevices* devices) {
        marks_ = marks;
        devices_ = devices;
    }

    bool hasAppID(int appID) override { return appID == getAppID(); }
    void eventReceived(const UniStrAbstract& name, const UniStrAbstract& text) override {
        deliver(true, name, text);
    }
    void responseReceived(const UniStrAbstract& name, const UniStrAbstract& text) override {
        deliver(false, name, text);
    }

    // Waits for an unused delivery that answers the await; marks it used.
    bool await(const corehost::Await& await) {
        std::unique_lock<std::mutex> lock(mutex_);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(await.withinMs);
        for (;;) {
            if (takeAnswer(await)) return true;
            if (arrived_.wait_until(lock, deadline) == std::cv_status::timeout)
                return takeAnswer(await);
        }
    }

private:
    // Under mutex_: the first unused delivery that answers, marked used.
    bool takeAnswer(const corehost::Await& await) {
        const size_t from = await.afterPrevious ? afterTaken_ : 0;
        for (size_t i = from; i < deliveries_.size(); ++i) {
            Delivery& d = deliveries_[i];
            if (!d.used && corehost::answers(await, d.name, d.text, d.isEvent)) {
                d.used = true;
                afterTaken_ = i + 1;
                return true;
            }
        }
        return false;
    }

    void deliver(bool isEvent, const UniStrAbstract& name, const UniStrAbstract& text) {
        std::lock_guard<std::mutex> guard(mutex_);
        std::fwrite(text.c_str(), 1, static_cast<size_t>(text.length()), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
        if (marks_ != nullptr) {
            std::fprintf(marks_, "%lld %lld ", monotonicMs(),
                         static_cast<long long>(devices_->loudspeakerFrames()));
            std::fwrite(text.c_str(), 1, static_cast<size_t>(text.length()), marks_);
            std::fputc('\n', marks_);
            std::fflush(marks_);
        }
        deliveries_.push_back({isEvent, std::string(name.c_str(), name.length()),
                               std::string(text.c_str(), text.length())});
        arrived_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Delivery> deliveries_;
    size_t afterTaken_ = 0;  // the delivery after the one the last await took
    std::FILE* marks_ = nullptr;
    const FileMediaDevices* devices_ = nullptr;
};

// Copies line 0's decoded remote picture out of the core whenever it
// changes: a thread polls the main composer's remote source, which the video
// decoder updates in place or replaces; a picture whose bytes equal the
// last one written is the same picture.
class PictureRecorder {
public:
    explicit PictureRecorder(TaveshCore* core) : core_(core) {}
    ~PictureRecorder() { stop(); }

    bool open(const std::string& path) {
        video_ = std::fopen(path.c_str(), "wb");
        times_ = std::fopen((path + ".times").c_str(), "wb");
        if (video_ == nullptr || times_ == nullptr) return false;
        thread_ = std::thread([this] { run(); });
        return true;
    }

    void stop() {
        stopping_ = true;
        if (thread_.joinable()) thread_.join();
        if (video_ != nullptr) std::fclose(video_);
        if (times_ != nullptr) std::fclose(times_);
        video_ = times_ = nullptr;
    }

    int written() const { return written_; }

private:
    void run() {
        while (!stopping_) {
            poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(kPicturePollMs));
        }
    }

    // The picture's I420 bytes into current_ (false without one).
    bool take(RendererVideoVComp* renderer, int* width, int* height) {
        if (auto* view = dynamic_cast<RendererVideoVComp_OSX*>(renderer)) {
            const UniRef<UniImgBuffer> image = view->getImage();
            if (!image) return false;
            image->lock();
            const int w = image->width;
            const int h = image->height;
            const size_t bytes = static_cast<size_t>(w) * h * 3 / 2;
            const bool ok = image->pixelFormat == PIXEL_FORMAT_I420 && w > 0 && h > 0 &&
                            image->frameBytes >= static_cast<int>(bytes) &&
                            image->getData() != nullptr;
            if (ok) current_.assign(image->getData(), image->getData() + bytes);
            image->unlock();
            *width = w;
            *height = h;
            return ok;
        }
        if (auto* source = dynamic_cast<RendererVideoVCompSW*>(renderer)) {
            source->lockPicture();
            const int w = source->getPictureWidth();
            const int h = source->getPictureHeight();
            const uint8_t* picture =
                !source->hasNoPicture() && !source->hasAlpha() && w > 0 && h > 0
                    ? source->getScaledPicture(w, h, 0)
                    : nullptr;
            if (picture != nullptr) current_.assign(picture, picture + size_t(w) * h * 3 / 2);
            source->unlockPicture();
            *width = w;
            *height = h;
            return picture != nullptr;
        }
        return false;
    }

    void poll() {
        UniRef<MediaManager> media = core_->getMediaManager();
        if (media.get() == nullptr) return;
        const UniRef<RendererVideoVComp> renderer = media->getMainRemoteRenderer();
        if (!renderer) return;
        int w = 0;
        int h = 0;
        const bool taken = take(renderer.get(), &w, &h);
        if (!taken || current_ == last_) return;
        last_ = current_;
        if (w != width_ || h != height_) {
            // A new size starts a new stream in the same file: the reader
            // takes each header as it comes.
            std::fprintf(video_, "YUV4MPEG2 W%d H%d F15:1 Ip A1:1 C420jpeg\n", w, h);
            width_ = w;
            height_ = h;
        }
        std::fputs("FRAME\n", video_);
        std::fwrite(current_.data(), 1, current_.size(), video_);
        std::fflush(video_);
        std::fprintf(times_, "%lld\n", monotonicMs());
        std::fflush(times_);
        ++written_;
    }

    TaveshCore* const core_;
    std::FILE* video_ = nullptr;
    std::FILE* times_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
    std::vector<uint8_t> current_;
    std::vector<uint8_t> last_;
    int width_ = 0;
    int height_ = 0;
    std::atomic<int> written_{0};
};

// "unilog.cfg" of the core's configuration folder, else INFO into
// "output.log" of the core's log folder (made private to the user, as the
// core's start-up makes it).
void setUpLogging() {
    CorePaths paths(UniLogger::getLogger("corehost"));
    paths.loadWhiteLabel();
    const UniPath configFolder = paths.getPath(CorePaths::PATH_CFG);
    const UniPath logFolder = paths.getPath(CorePaths::PATH_LOG);
    logFolder.createDirectories();
    UniLogger::setLogRoot(logFolder);
    UniStrList candidates;
    candidates.add(UniStr(configFolder.getText()) + "unilog.cfg", -1);
    if (UniLogger::initFromFiles(candidates)) return;
    char path[] = "/tmp/corehost-log-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return;
    const char* config =
        "rootCategory=INFO, file\n"
        "appender.file=FileAppender\n"
        "appender.file.File=output.log\n";
    const bool written =
        write(fd, config, std::strlen(config)) == static_cast<ssize_t>(std::strlen(config));
    close(fd);
    UniStrList fallback;
    fallback.add(UniStr(path), -1);
    if (written) UniLogger::initFromFiles(fallback);
    unlink(path);
}

struct Options {
    const char* script = nullptr;
    const char* fileDevices = nullptr;
    const char* marks = nullptr;
    const char* decodedVideo = nullptr;
    int quitWaitSeconds = kDefaultQuitWaitSeconds;
    bool valid = true;
};

Options parseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--script") == 0 && i + 1 < argc) {
            options.script = argv[++i];
        } else if (std::strcmp(argv[i], "--file-devices") == 0 && i + 1 < argc) {
            options.fileDevices = argv[++i];
        } else if (std::strcmp(argv[i], "--marks") == 0 && i + 1 < argc) {
            options.marks = argv[++i];
        } else if (std::strcmp(argv[i], "--decoded-video") == 0 && i + 1 < argc) {
            options.decodedVideo = argv[++i];
        } else if (std::strcmp(argv[i], "--quit-wait") == 0 && i + 1 < argc) {
            options.quitWaitSeconds = std::atoi(argv[++i]);
            if (options.quitWaitSeconds < 0 || options.quitWaitSeconds > 600) options.valid = false;
        } else {
            options.valid = false;
        }
    }
    return options;
}

// Until the queues are empty (what was queued is printed), at most a while.
void drain(TaveshCoreJSON& channel) {
    for (int waited = 0; waited < kDrainWaitMs; waited += 10) {
        bool empty = channel.eventPump().getQueueLength() == 0;
        for (int length : channel.getWorkerQueueLengths()) empty = empty && length == 0;
        if (empty) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = parseOptions(argc, argv);
    if (!options.valid) {
        std::fprintf(stderr,
                     "usage: corehost [--script FILE] [--quit-wait SECONDS] "
                     "[--file-devices FOLDER] [--marks FILE] [--decoded-video FILE]\n");
        return 2;
    }
    std::FILE* input = stdin;
    if (options.script != nullptr) {
        input = std::fopen(options.script, "rb");
        if (input == nullptr) {
            std::fprintf(stderr, "corehost: cannot read %s\n", options.script);
            return 2;
        }
    }
    std::FILE* marks = nullptr;
    if (options.marks != nullptr && (marks = std::fopen(options.marks, "wb")) == nullptr) {
        std::fprintf(stderr, "corehost: cannot write %s\n", options.marks);
        if (input != stdin) std::fclose(input);
        return 2;
    }
    setUpLogging();
    // Before the channel: the core's media find the devices at their start.
    FileMediaDevices devices;
    if (options.fileDevices != nullptr) {
        std::string why;
        if (!devices.open(options.fileDevices, &why)) {
            std::fprintf(stderr, "corehost: no file devices: %s\n", why.c_str());
            if (input != stdin) std::fclose(input);
            if (marks != nullptr) std::fclose(marks);
            return 2;
        }
    }

    const UniPath resources = UniPath::getSpecialFolder(UniPath::FOLDER_RESOURCES, false);
    UniRef<ArcHandlerFileSys> archive =
        UniRef<ArcHandlerFileSys>::adopt(new ArcHandlerFileSys(resources.getText().c_str()));
    auto* channel = new TaveshCoreJSON(1, kApplicationName, archive.get());
    UniRef<LinePrinter> printer = UniRef<LinePrinter>::adopt(new LinePrinter);
    printer->setMarks(marks, &devices);
    channel->registerListener(printer.get());
    if (!channel->start(argc, argv)) {
        std::fprintf(stderr, "corehost: the application did not start (another instance runs)\n");
        if (input != stdin) std::fclose(input);
        delete channel;
        if (marks != nullptr) std::fclose(marks);
        return 1;
    }
    std::unique_ptr<PictureRecorder> pictures;
    if (options.decodedVideo != nullptr) {
        pictures = std::make_unique<PictureRecorder>(channel->getCore());
        if (!pictures->open(options.decodedVideo)) {
            std::fprintf(stderr, "corehost: cannot write %s\n", options.decodedVideo);
            pictures.reset();
        }
    }

    bool awaitsMet = true;
    std::string line;
    while (corehost::readBoundedLine(input, TaveshCoreJSON::kMaxCommandTextBytes, line)) {
        if (options.script == nullptr) {
            channel->processCommand(std::string_view(line));
        } else {
            const corehost::ScriptLine parsed = corehost::parseScriptLine(line);
            if (parsed.kind == corehost::ScriptLine::Kind::BAD) {
                std::fprintf(stderr, "corehost: %s\n", parsed.problem.c_str());
                awaitsMet = false;
                break;
            }
            if (parsed.kind == corehost::ScriptLine::Kind::SLEEP) {
                std::this_thread::sleep_for(std::chrono::milliseconds(parsed.sleepMs));
            } else if (parsed.kind == corehost::ScriptLine::Kind::COMMAND) {
                // The pictures stop before the core goes away.
                if (pictures != nullptr && parsed.command.find("\"quit\"") != std::string::npos) {
                    pictures->stop();
                    std::fprintf(stderr, "corehost: %d decoded pictures written\n",
                                 pictures->written());
                    pictures.reset();
                }
                channel->processCommand(std::string_view(parsed.command));
            } else if (parsed.kind == corehost::ScriptLine::Kind::AWAIT) {
                if (!printer->await(parsed.await)) {
                    std::fprintf(stderr, "corehost: await %s not met within %d ms\n",
                                 parsed.await.name.c_str(), parsed.await.withinMs);
                    awaitsMet = false;
                    break;
                }
                std::fprintf(stderr, "corehost: await %s met\n", parsed.await.name.c_str());
            }
        }
        if (channel->getState() == TaveshCoreJSONState::QUITTING) break;
    }
    if (input != stdin) std::fclose(input);
    if (pictures != nullptr) {
        pictures->stop();
        std::fprintf(stderr, "corehost: %d decoded pictures written\n", pictures->written());
        pictures.reset();
    }

    bool uninitialized = false;
    if (channel->getState() == TaveshCoreJSONState::QUITTING) {
        for (int waited = 0; waited <= options.quitWaitSeconds * 1000; waited += kPollMs) {
            drain(*channel);
            if (channel->isCoreUninitialized()) {
                uninitialized = true;
                break;
            }
            if (waited + kPollMs <= options.quitWaitSeconds * 1000) {
                std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
            }
        }
        std::fprintf(stderr,
                     uninitialized ? "corehost: core uninitialised\n"
                                   : "corehost: core not uninitialised after %d s\n",
                     options.quitWaitSeconds);
    } else {
        drain(*channel);
        std::fprintf(stderr, "corehost: input ended without \"quit\"\n");
    }
    channel->stop();
    delete channel;
    if (marks != nullptr) std::fclose(marks);
    return awaitsMet && uninitialized ? 0 : 1;
}

#pragma once

#include <string>
#include <vector>

// The two-client call's optional parts: --present, alice presenting the
// screen of a private Xvfb (startPresentation once the call's media run,
// stopPresentation before she hangs up; bob awaits the presentation
// arriving), and --record, bob recording his side of the call (the
// recording stops with the call; its dump files are read back afterwards).
// Both work on copies of the sides' scripts written into the scratch
// folder, so the scripts of the plain call stay as they are.
namespace corehostcall {

// The script text with lines inserted after the first line that begins
// with after (empty: at the end), or before the first line that begins
// with before; the text unchanged when the line is missing.
std::string insertAfterLine(const std::string& script, const std::string& after,
                            const std::string& lines);
std::string insertBeforeLine(const std::string& script, const std::string& before,
                             const std::string& lines);
// The core settings of the setCoreSettings line get the presentation
// channel switched on ("useH239": true, H.264 its codec both ways).
std::string withPresentationChannel(const std::string& script);

// Alice's and bob's scripts for the options; empty when a marker line of
// the plain scripts is missing.
std::string presentingScript(const std::string& aliceScript);
// --share-video: alice shares her screen over standard video sharing (no
// presentation channel) from her resume until she hangs up.
std::string videoSharingScript(const std::string& aliceScript);
std::string presentationWatcherScript(const std::string& bobScript);
std::string recordingScript(const std::string& bobScript);

// The side's script for the options, written as a copy into folder; the
// plain script's path when no option changes it, and problem set (the path
// unchanged) when the script cannot be read, changed or written.
std::string optionScript(const std::string& folder, const std::string& script, bool present,
                         bool record, std::string& problem, bool shareVideo = false);

// A private X server for alice's screen: Xvfb on a free display number,
// stopped by stop() or the destructor.
class PrivateDisplay {
public:
    PrivateDisplay() = default;
    PrivateDisplay(const PrivateDisplay&) = delete;
    PrivateDisplay& operator=(const PrivateDisplay&) = delete;
    ~PrivateDisplay() { stop(); }
    // False when Xvfb is not installed or did not come up.
    bool start(const std::string& logFile);
    void stop();
    // ":N" once started.
    const std::string& name() const { return name_; }

private:
    int pid_ = -1;
    int xlogo_ = -1;
    std::string name_;
};

// Why a side's decoded pictures cannot be measured with the options, or
// null: alice's main composer is the OpenGL one on her display (corehost
// reads the software composer's pictures only), and bob's recording puts
// the recording overlay over the video he sends, which without an overlay
// image among the resources covers the whole picture.
const char* unmeasuredPictures(bool alice, bool present, bool record);

// One recorded stream of a recording: its dump file and packet count.
struct RecordedStream {
    std::string file;
    int packets = -1;  // -1: the file is missing or unreadable
};

// The recordings (".rec" metadata files) under folder, each with its six
// dump files read back.
struct Recording {
    std::string metadata;
    std::vector<RecordedStream> streams;
};
std::vector<Recording> findRecordings(const std::string& folder);

}  // namespace corehostcall

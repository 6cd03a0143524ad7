/*
 * Edits the text of the call scripts for the presenting, sharing and recording options, runs a
 * private X display, and counts the packets of recorded streams. The script functions look for
 * known marker lines and put steps before or after them; an empty string means that a marker is
 * missing, and optionScript turns that into a problem text. The display keeps the process ids of
 * Xvfb and of a client drawn on it, and both are ended together. The recordings are found by
 * walking a folder, apart from the other two parts.
 */
#include "PresentRecord.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/file/ReaderFile.h"
#include "codec/dump/PacketQRV.h"
#include "codec/dump/PacketQRVReader.h"
#include "testbed/ChildRun.h"

namespace corehostcall {

namespace {

// The plain scripts' lines the options put their steps around.
constexpr const char* kMediaRunning = "await mediaEncryptionNotification medium=VIDEO direction=TX";
// The await and dropCall markers must match the beginning of a script line, while the settings and
// channels texts are found anywhere in the script. Rewording one of these in the plain scripts
// means changing it here too.
constexpr const char* kAliceDrop = "{\"appID\":1,\"seqN\":10,\"command\":\"dropCall\"";
constexpr const char* kAliceResumed = "await callOnHoldNotification onHold=false";
constexpr const char* kBobTerminated = "await callNotification type=STATE_TERMINATED";
constexpr const char* kSettingsMember = "\"useDEN\":false,";
constexpr const char* kCallChannels = "\"channels\":\"AUDIO,VIDEO\"";
constexpr const char* kCallChannelsPresenting = "\"channels\":\"AUDIO,VIDEO,PRESENTATION\"";
constexpr const char* kDumpSuffixes[] = {"_AI.qrv", "_AO.qrv",     "_VI.qrv",
                                         "_VO.qrv", "_VH239I.qrv", "_VH239O.qrv"};
constexpr int kDisplayWaitMs = 10000;

// A last line counts with or without its newline, and joined() ends each line with one, so a
// script passed through both always ends in a newline.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    return text;
}

// Only the first line that begins with marker counts, and an empty result means there is none.
// lines goes in as one element and may hold several lines, without a final newline because
// joined() adds it. For the script "a\nb\n", the marker "a" and the lines "x\ny", after gives
// "a\nx\ny\nb\n", and before gives "x\ny\na\nb\n".
std::string insertAt(const std::string& script, const std::string& marker, const std::string& lines,
                     bool after) {
    std::vector<std::string> all = linesOf(script);
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i].rfind(marker, 0) != 0) continue;
        all.insert(all.begin() + static_cast<long>(after ? i + 1 : i), lines);
        return joined(all);
    }
    return std::string();
}

int countPackets(const std::string& path) {
    struct stat info {};
    // A missing file gives -1, which keeps it apart from a file that exists but holds no packets,
    // which gives 0.
    if (stat(path.c_str(), &info) != 0) return -1;
    auto* file = new ReaderFile(path.c_str(), 0);
    auto* reader = new PacketQRVReader(file);
    file->release();
    int packets = 0;
    // Each packet read belongs to this loop, which deletes it; a null packet ends the count.
    while (PacketQRV* packet = reader->readPacket(PacketQRV::kMaxBodyBytes)) {
        ++packets;
        delete packet;
    }
    reader->release();
    return packets;
}

// Returns in the parent at once, with a negative pid when the fork failed. A program that cannot
// be executed shows only later, as a child that ends with status 127.
pid_t spawn(const std::vector<std::string>& args, const std::string& log,
            const std::string& display) {
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid != 0) return pid;
    // Linux sends this signal when the thread that forked ends, so the call should come from a
    // thread that outlives the child.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The parent may have died before prctl() took effect, and then the signal would never come; a
    // changed parent pid shows that case.
    if (getppid() != parent) _exit(1);
    // Append mode lets Xvfb and xlogo write to one log without the second wiping the first's
    // lines.
    FILE* out = std::fopen(log.c_str(), "a");
    if (out != nullptr) {
        dup2(fileno(out), 1);
        dup2(fileno(out), 2);
    }
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    std::vector<char*> argv;
    // The pointers lead into the strings of args, which must stay unchanged until execvp().
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
}

// Xvfb and xlogo end at SIGTERM; one that does not within 3 s is killed.
void stopChild(int& pid) {
    testbed::endChild(pid, SIGTERM, 3000);
}

}  // namespace

// Gives back the script itself when the line is missing, so the caller cannot tell that nothing
// was inserted. The script builders below call insertAt() directly because they need to know.
std::string insertAfterLine(const std::string& script, const std::string& after,
                            const std::string& lines) {
    if (after.empty()) return script + lines + (lines.empty() || lines.back() == '\n' ? "" : "\n");
    const std::string done = insertAt(script, after, lines, true);
    return done.empty() ? script : done;
}

std::string insertBeforeLine(const std::string& script, const std::string& before,
                             const std::string& lines) {
    const std::string done = insertAt(script, before, lines, false);
    return done.empty() ? script : done;
}

std::string withPresentationChannel(const std::string& script) {
    const size_t at = script.find(kSettingsMember);
    if (at == std::string::npos) return script;
    std::string changed = script;
    // The new members go right behind a comma and end with one, so the JSON stays valid as long as
    // another member follows. The searched text remains in place, so a second call would insert
    // them again.
    changed.insert(
        at + std::string(kSettingsMember).size(),
        "\"useH239\":true,\"capClassesH239RxEnabled\":[\"H264\"],"
        "\"capClassesH239TxEnabled\":[\"H264\"],\"capClassesH239RxPreference\":[\"H264\"],"
        "\"capClassesH239TxPreference\":[\"H264\"],");
    return changed;
}

// Three places must be found: the channels member, the media line and the dropCall line. A missing
// one gives an empty string, whereas a missing settings member passes unnoticed, since
// withPresentationChannel() then returns its input.
std::string presentingScript(const std::string& aliceScript) {
    std::string script = withPresentationChannel(aliceScript);
    // The call asks for the presentation channel beside audio and video.
    const size_t channels = script.find(kCallChannels);
    if (channels == std::string::npos) return std::string();
    script.replace(channels, std::string(kCallChannels).size(), kCallChannelsPresenting);
    const std::string start =
        "# --present: the screen of alice's X display on the presentation channel.\n"
        "{\"appID\":1,\"seqN\":30,\"command\":\"getPresEntries\",\"params\":{}}\n"
        "await getPresEntries within 10\n"
        "{\"appID\":1,\"seqN\":31,\"command\":\"startPresentation\",\"params\":{\"lineNum\":0}}\n"
        "await callNotification type=VIDEO_H239_TX within 30";
    const std::string stop =
        "{\"appID\":1,\"seqN\":32,\"command\":\"stopPresentation\",\"params\":{\"lineNum\":0}}\n"
        "sleep 1";
    const std::string started = insertAt(script, kMediaRunning, start, true);
    if (started.empty()) return std::string();
    return insertAt(started, kAliceDrop, stop, false);
}

std::string videoSharingScript(const std::string& aliceScript) {
    // No presentation channel: the screen takes the camera's place in the
    // call's video, from the resume on (the talk before it keeps her pattern).
    const std::string start =
        "# --share-video: the screen of alice's X display in place of her camera.\n"
        "{\"appID\":1,\"seqN\":33,\"command\":\"startPresentation\",\"params\":{\"lineNum\":0}}\n"
        "await presentationNotification status=STARTED within 10";
    const std::string stop =
        "{\"appID\":1,\"seqN\":34,\"command\":\"stopPresentation\",\"params\":{\"lineNum\":0}}\n"
        "sleep 1";
    const std::string started = insertAt(aliceScript, kAliceResumed, start, true);
    if (started.empty()) return std::string();
    return insertAt(started, kAliceDrop, stop, false);
}

std::string presentationWatcherScript(const std::string& bobScript) {
    const std::string script = withPresentationChannel(bobScript);
    return insertAt(script, kMediaRunning,
                    "# --present: alice's screen arrives on the presentation channel.\n"
                    "await callNotification type=VIDEO_H239_RX within 60",
                    true);
}

// With both options this runs after presentationWatcherScript(), and both insert right below the
// same media line. The recording steps therefore end up above the wait for alice's screen, and the
// recording is started before that wait of up to 60 s.
std::string recordingScript(const std::string& bobScript) {
    const std::string started =
        insertAt(bobScript, kMediaRunning,
                 "# --record: bob records his side; the recording stops with the call.\n"
                 "{\"appID\":1,\"seqN\":40,\"command\":\"startRecordingCall\",\"params\":{"
                 "\"lineNum\":0}}\n"
                 "await recordingCallNotification status=STARTED within 10",
                 true);
    if (started.empty()) return std::string();
    return insertAt(started, kBobTerminated,
                    "await recordingCallNotification status=STOPPED within 30", true);
}

// present and shareVideo change alice's script, with present winning when both are set; record
// does not touch hers. Bob's is changed by present and record, and shareVideo alone leaves it as
// it is.
std::string optionScript(const std::string& folder, const std::string& script, bool present,
                         bool record, std::string& problem, bool shareVideo) {
    // Only the file name without its extension decides the side: "x/alice.txt" is alice, and every
    // other name is handled as bob.
    const bool alice = std::filesystem::path(script).stem() == "alice";
    if (!alice && !present && !record) return script;
    if (alice && !present && !shareVideo) return script;
    std::ifstream in(script);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        problem = "cannot read " + script;
        return script;
    }
    std::string changed = text.str();
    if (alice) {
        changed = present ? presentingScript(changed) : videoSharingScript(changed);
    } else {
        if (present) changed = presentationWatcherScript(changed);
        if (record && !changed.empty()) changed = recordingScript(changed);
    }
    if (changed.empty()) {
        problem = "the steps of the options do not fit " + script;
        return script;
    }
    // A script "x/bob.txt" becomes "bob-options.txt" in folder.
    const std::string path =
        folder + "/" + std::filesystem::path(script).stem().string() + "-options.txt";
    std::ofstream out(path);
    out << changed;
    if (!out) {
        problem = "cannot write " + path;
        return script;
    }
    return path;
}

bool PrivateDisplay::start(const std::string& logFile) {
    // Starting from the process id spreads runs side by side over different numbers: pid 12345
    // begins at 90 + 45 = 135. The last number tried is 399.
    for (int number = 90 + static_cast<int>(getpid() % 100); number < 400; ++number) {
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        // An X server keeps this lock file while it holds the number, so an existing one is passed
        // over without starting Xvfb.
        if (access(lock.c_str(), F_OK) == 0) continue;
        const std::string name = ":" + std::to_string(number);
        pid_ =
            spawn({"Xvfb", name, "-screen", "0", "1280x720x24", "-nolisten", "tcp"}, logFile, "");
        if (pid_ <= 0) return false;
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(number);
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(kDisplayWaitMs);
        // The socket's appearance is the sign that clients can connect. A child that ends before
        // it, be it for a taken number or because Xvfb could not be executed, leads on to the next
        // number; a timeout gives up altogether.
        while (access(socket.c_str(), F_OK) != 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                stop();
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        if (pid_ <= 0) continue;  // the number was taken after all
        name_ = name;
        // Something on the screen besides the root window.
        xlogo_ = spawn({"xlogo", "-geometry", "400x400+100+100"}, logFile, name_);
        // The start counts as done whether or not xlogo could be run.
        return true;
    }
    return false;
}

// xlogo is a client of Xvfb, so it is ended first, while its server is still there.
void PrivateDisplay::stop() {
    stopChild(xlogo_);
    stopChild(pid_);
    name_.clear();
}

const char* unmeasuredPictures(bool alice, bool present, bool record) {
    if (!alice) return nullptr;
    if (present) return "her view is drawn by OpenGL on her X display";
    if (record) return "bob's recording overlay covers the picture he sends";
    return nullptr;
}

std::vector<Recording> findRecordings(const std::string& folder) {
    std::vector<Recording> recordings;
    std::error_code error;
    // An error, such as a folder that does not exist, ends the walk, and the recordings found
    // until then are returned.
    for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        if (!it->is_regular_file() || it->path().extension() != ".rec") continue;
        Recording recording;
        recording.metadata = it->path().string();
        // The dump files lie beside the metadata under the same stem: "a/x.rec" leads to
        // "a/x_AI.qrv" and so on. A missing one is still listed, with -1 packets, so each
        // recording has six entries.
        const std::string base = (it->path().parent_path() / it->path().stem()).string();
        for (const char* suffix : kDumpSuffixes) {
            recording.streams.push_back({base + suffix, countPackets(base + suffix)});
        }
        recordings.push_back(recording);
    }
    return recordings;
}

}  // namespace corehostcall

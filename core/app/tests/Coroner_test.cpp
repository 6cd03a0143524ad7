#include "app/report/Coroner.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/report/CoronerArchive.h"
#include "log/json/JSON_object.h"
#include "net/http/HttpAction.h"
#include "services/tests/support/LoopbackCarrier.h"
#include "services/upload/LogForwarder.h"
#include "services/upload/LogForwarderChannel.h"
#include "testsupport/ScratchFolder.h"

namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string field(const std::string& archive, size_t offset, size_t length) {
    std::string text = archive.substr(offset, length);
    return text.substr(0, text.find('\0'));
}

std::string runCommand(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    ::pclose(pipe);
    return output;
}

int entriesIn(const std::string& folder) {
    int count = 0;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir))
            count += std::string(entry->d_name) != "." && std::string(entry->d_name) != "..";
        ::closedir(dir);
    }
    return count;
}

void writeScript(const std::string& path, const std::string& body) {
    std::ofstream(path) << "#!/bin/sh\n" << body;
    ::chmod(path.c_str(), 0755);
}

// Records the coroner's events; waits for the last one of a run.
struct EventLog {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;

    Coroner::EventSink sink() {
        return [this](const UniStr& key, const UniStr& value) {
            std::lock_guard<std::mutex> guard(mutex);
            events.push_back(std::string(key.c_str()) + "=" + value.c_str());
            changed.notify_all();
        };
    }
    bool waitFor(const std::string& event) {
        std::unique_lock<std::mutex> guard(mutex);
        return changed.wait_for(guard, std::chrono::seconds(60), [&] {
            for (const std::string& e : events)
                if (e == event) return true;
            return false;
        });
    }
    std::vector<std::string> copy() {
        std::lock_guard<std::mutex> guard(mutex);
        return events;
    }
};

struct RecordingListener : CoronerListener {
    std::vector<std::string> reports;
    void onReportReady(CoronerReporter& reporter, const UniStr& path, bool ok) override {
        reports.push_back(std::string(path.c_str()) + (ok ? " ok" : " failed"));
        reporter.postResult(UniStr("uploadId"), UniStr("test-upload"));
    }
};

// A report's folders, tools and crash folder inside one scratch folder.
struct ReportFolders {
    ScratchFolder scratch;
    CoronerSetup setup;

    ReportFolders() {
        for (const char* sub : {"data", "log", "cfg", "report", "temp", "tools", "crash"})
            ::mkdir((scratch / sub).c_str(), 0700);
        setup.userData = scratch / "data/";
        setup.log = scratch / "log/";
        setup.cfg = scratch / "cfg/";
        setup.report = scratch / "report/";
        setup.temp = scratch / "temp/";
        setup.version = "9.15.375";
        setup.buildNumber = "4242";
        setup.toolFolders = {scratch / "missing/", scratch / "tools/"};
        setup.tools = {{"sysctl", {"-a"}}, {"lscpu", {}}};
        setup.crashFolders = {scratch / "crash/"};
        setup.crashPrefix = "tavesh_";
        writeScript(scratch / "tools/sysctl", "echo \"kernel.ostype = Linux $1\"\n");
        writeScript(scratch / "tools/lscpu", "echo 'Architecture: x86_64'\n");
    }
};

}  // namespace

TEST(CoronerArchive, HeadersPaddingAndNames) {
    struct Case {
        size_t size;
        std::string name;
        const char* sizeField;
        size_t padding;
        std::string entry;
    };
    const std::string longName(100, 'n');
    const std::vector<Case> cases = {
        {1000, "a.log", "00000001750", 24, "osx_coroner/a.log"},
        {512, "b.log", "00000001000", 0, "osx_coroner/b.log"},
        {0, "c.log", "00000000000", 0, "osx_coroner/c.log"},
        {3, longName, "00000000003", 509, "osx_coroner/" + std::string(87, 'n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 10));
        ScratchFolder scratch;
        const std::string source = scratch.write("source", std::string(c.size, 'x'));
        CoronerArchive archive;
        ASSERT_TRUE(archive.create(scratch.path(), "Tavesh"));
        ASSERT_TRUE(archive.addFile(source, c.name, -1));
        ASSERT_TRUE(archive.finish());
        const std::string bytes = readAll(archive.path());
        ASSERT_EQ(bytes.size(), 512 + c.size + c.padding + 512);
        EXPECT_EQ(field(bytes, 0, 100), c.entry);
        EXPECT_EQ(field(bytes, 124, 12), c.sizeField);
        EXPECT_EQ(field(bytes, 100, 8), "0000644");
        EXPECT_EQ(field(bytes, 257, 6), "ustar ");
        EXPECT_EQ(field(bytes, 265, 32), "root");
        EXPECT_EQ(bytes[155], ' ');
        // The checksum: the header's bytes with the field as eight blanks.
        std::string header = bytes.substr(0, 512);
        unsigned expected = 0;
        for (size_t i = 0; i < 512; ++i)
            expected += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
        EXPECT_EQ(std::stoul(field(bytes, 148, 8), nullptr, 8), expected & 0x3ffffU);
        EXPECT_EQ(bytes.substr(512 + c.size), std::string(c.padding + 512, '\0'));
        struct stat info {};
        ASSERT_EQ(::stat(archive.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600U);
        EXPECT_TRUE(archive.remove());
    }
}

TEST(CoronerArchive, TemporaryFileIsNewEachTimeAndAMissingSourceLeavesNothing) {
    ScratchFolder scratch;
    CoronerArchive first;
    CoronerArchive second;
    ASSERT_TRUE(first.create(scratch.path(), "Tavesh"));
    ASSERT_TRUE(second.create(scratch.path(), "Tavesh"));
    EXPECT_NE(first.path(), second.path());
    EXPECT_FALSE(first.addFile(scratch / "missing", "missing", -1));
    EXPECT_TRUE(first.finish());
    EXPECT_EQ(readAll(first.path()), std::string(512, '\0'));
    CoronerArchive nowhere;
    EXPECT_FALSE(nowhere.create(scratch / "no-such-folder", "Tavesh"));
}

TEST(CoronerArchive, SizeLimitsKeepTheTail) {
    struct Case {
        const char* name;
        int64_t fileSize;
        int pcmMegabytes;
        int64_t kept;
    };
    const std::vector<Case> cases = {
        {"console.log", 300LL << 20, 15, Coroner::LOG_LIMIT},
        {"aec_sIn.pcm", 300LL << 20, 15, 15728640},
        {"aec_rOut.PCM", 20LL << 20, -1, 20LL << 20},
        {"unilog.cfg", 11LL << 20, 15, Coroner::OTHER_LIMIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchFolder scratch;
        // Sparse: only the marker bytes at the cut and the end take room.
        const std::string source = scratch / c.name;
        const int fd = ::open(source.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, c.fileSize), 0);
        ASSERT_EQ(::pwrite(fd, "CUT", 3, c.fileSize - c.kept), 3);
        ASSERT_EQ(::pwrite(fd, "END", 3, c.fileSize - 3), 3);
        ::close(fd);
        const int64_t limit = Coroner::limitFor(c.name, Coroner::pcmLimitOf(c.pcmMegabytes));
        CoronerArchive archive;
        ASSERT_TRUE(archive.create(scratch.path(), "Tavesh"));
        ASSERT_TRUE(archive.addFile(source, c.name, limit));
        ASSERT_TRUE(archive.finish());
        std::ifstream in(archive.path(), std::ios::binary);
        char header[512];
        in.read(header, 512);
        EXPECT_EQ(std::stoll(std::string(header + 124, 11), nullptr, 8), c.kept);
        char marker[3];
        in.read(marker, 3);
        EXPECT_EQ(std::string(marker, 3), "CUT");
        in.seekg(512 + c.kept - 3);
        in.read(marker, 3);
        EXPECT_EQ(std::string(marker, 3), "END");
        archive.remove();
    }
    EXPECT_EQ(Coroner::pcmLimitOf(-7), 15728640);
    EXPECT_EQ(Coroner::limitFor("PREVIOUS.LOG", 1), Coroner::LOG_LIMIT);
}

TEST(Coroner, ReportUnpacksWithTarAndPython) {
    ReportFolders folders;
    ScratchFolder& scratch = folders.scratch;
    scratch.write("data/console.log", std::string(1000, 'c'));
    scratch.write("log/output.log", "output line\n");
    scratch.write("cfg/app.ini", "{\"ui\":1}");
    scratch.write("report/aec_sIn.pcm", std::string(4096, '\x01'));
    scratch.write("crash/tavesh_1.crash", "Process: tavesh\nVersion: 9.15.375 (4242)\n");
    scratch.write("crash/tavesh_2.crash", "Process: tavesh\nVersion: 9.14.1 (1)\n");
    scratch.write("crash/other_3.crash", "Version: 9.15.375 (4242)\n");
    Coroner coroner;
    coroner.setSetup(folders.setup);
    RecordingListener listener;
    coroner.addListener(&listener);
    coroner.addListener(&listener);
    JSON_object context;
    context.parseAt(UniStr("{\"reason\":\"audio\"}"), 0);
    coroner.setIssueContext(&context);
    EventLog log;
    const std::string report = scratch / "report/r.coroner";
    ASSERT_EQ(coroner.startInvestigation(log.sink(), report), Coroner::START_OK);
    ASSERT_TRUE(log.waitFor("info=stopped"));
    EXPECT_EQ(log.copy(), (std::vector<std::string>{"info=started", "report=" + report,
                                                    "uploadId=test-upload", "info=stopped"}));
    EXPECT_EQ(listener.reports, std::vector<std::string>{report + " ok"});
    EXPECT_FALSE(coroner.isInvestigating());
    EXPECT_EQ(entriesIn(folders.setup.temp), 0);
    EXPECT_EQ(readAll(scratch / "report/sysctl.txt"), "kernel.ostype = Linux -a\n");
    EXPECT_EQ(readAll(scratch / "cfg/issueContext.txt"), "{\"reason\":\"audio\"}");
    struct stat info {};
    ASSERT_EQ(::stat(report.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);

    // One end block, as the log manager reads it: GNU tar lists everything
    // and only remarks on the lone zero block.
    const std::string listing =
        runCommand("xz --format=lzma -dc '" + report + "' | tar -tvf - 2>/dev/null");
    EXPECT_NE(listing.find("osx_coroner/tavesh_1.crash"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("tavesh_2.crash"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("other_3.crash"), std::string::npos) << listing;
    EXPECT_NE(listing.find("1000 1970-01-01 00:00 osx_coroner/console.log"), std::string::npos)
        << listing;

    // Python's reader checks every header's checksum; the sizes and the
    // contents are compared with the sources.
    const std::string script =
        "import lzma,tarfile,io,sys\n"
        "data=lzma.open(sys.argv[1],format=lzma.FORMAT_ALONE).read()\n"
        "t=tarfile.open(fileobj=io.BytesIO(data))\n"
        "for m in t.getmembers():\n"
        "  body=t.extractfile(m).read()\n"
        "  print(m.name,m.size,len(body),body[:4].hex())\n";
    scratch.write("check.py", script);
    const std::string python =
        runCommand("python3 '" + (scratch / "check.py") + "' '" + report + "'");
    EXPECT_EQ(python,
              "osx_coroner/tavesh_1.crash 41 41 50726f63\n"
              "osx_coroner/console.log 1000 1000 63636363\n"
              "osx_coroner/output.log 12 12 6f757470\n"
              "osx_coroner/app.ini 8 8 7b227569\n"
              "osx_coroner/issueContext.txt 18 18 7b227265\n"
              "osx_coroner/aec_sIn.pcm 4096 4096 01010101\n");
}

TEST(CoronerThreads, StopDuringASlowToolEndsWithoutReport) {
    ReportFolders folders;
    const std::string marker = folders.scratch / "terminated";
    writeScript(folders.scratch / "tools/sysctl",
                "trap 'kill $!; echo term > \"" + marker + "\"; exit 0' TERM\nsleep 60 &\nwait\n");
    Coroner coroner;
    coroner.setSetup(folders.setup);
    RecordingListener listener;
    coroner.addListener(&listener);
    EventLog log;
    const std::string report = folders.scratch / "report/r.coroner";
    ASSERT_EQ(coroner.startInvestigation(log.sink(), report), Coroner::START_OK);
    ASSERT_TRUE(log.waitFor("info=started"));
    EXPECT_EQ(coroner.startInvestigation(log.sink(), report), Coroner::START_BUSY);
    // The tool is up once its output file exists.
    for (int i = 0; i < 500 && ::access((folders.scratch / "report/sysctl.txt").c_str(), F_OK) != 0;
         ++i)
        ::usleep(10000);
    ::usleep(300000);
    EXPECT_TRUE(coroner.stopInvestigation());
    ASSERT_TRUE(log.waitFor("info=stopped"));
    EXPECT_EQ(log.copy(), (std::vector<std::string>{"info=started", "info=stopped"}));
    EXPECT_TRUE(listener.reports.empty());
    EXPECT_NE(::access(report.c_str(), F_OK), 0);
    for (int i = 0; i < 500 && ::access(marker.c_str(), F_OK) != 0; ++i) ::usleep(10000);
    EXPECT_EQ(readAll(marker), "term\n");
}

TEST(CoronerThreads, DestroyedWhileRunningWaitsForItsThread) {
    ReportFolders folders;
    writeScript(folders.scratch / "tools/sysctl",
                "trap 'kill $!; exit 0' TERM\nsleep 60 &\nwait\n");
    EventLog log;
    {
        Coroner coroner;
        coroner.setSetup(folders.setup);
        ASSERT_EQ(coroner.startInvestigation(log.sink(), folders.scratch / "report/r.coroner"),
                  Coroner::START_OK);
        ASSERT_TRUE(log.waitFor("info=started"));
    }
    // The run ended before the coroner went: its last event came from the run.
    EXPECT_EQ(log.copy(), (std::vector<std::string>{"info=started", "info=stopped"}));
}

namespace {

// The log forwarder's view of a core provisioned by the loopback carrier.
class CarrierForwarderChannel : public LogForwarderChannel {
public:
    explicit CarrierForwarderChannel(LoopbackCarrier& carrier) : carrier_(carrier) {
        current.logForwarderCfg.fromString(
            UniStr("{\"logManagerId\":\"lm-1\",\"logManagerURLs\":[\"https://lm.test\"]}"));
        macs.add(UniStr("001122334455"));
    }
    CfgParams getCfgParams() override { return current; }
    CfgParams getDefaultCfgParams() override { return CfgParams(); }
    UniStr getUserLogin() override { return UniStr("alice"); }
    UniStr getPlatformKindName() override { return UniStr("Linux"); }
    UniStr getVersion() override { return UniStr("9.15.375"); }
    UniStrList getLocalIPv4Addresses() override { return UniStrList(); }
    UniStrList getMacAddresses() override { return macs; }
    UniStr getRegisteredServer() override { return UniStr("127.0.0.1"); }
    bool prepareLogUploadRequest(const UniStr& path, HttpAction& request, UniStr& error) override {
        return carrier_.requests().prepareLogUploadRequest(path, request, error);
    }
    CfgParams current;
    UniStrList macs;

private:
    LoopbackCarrier& carrier_;
};

}  // namespace

// The report goes through the log forwarder to the carrier's "/storeLog",
// whose id the interface gets as "uploadId" before the run's last event.
TEST(Coroner, ReportUploadedThroughTheLogForwarder) {
    LoopbackCarrier carrier;
    ASSERT_EQ(carrier.start(), "");
    carrier.carrier().script(
        "{\"rules\":[{\"path\":\"/TaveshCarrierServer/logManager/storeLog\",\"body\":"
        "\"{\\\"result\\\":{\\\"res\\\":\\\"OK\\\"}}\"}]}");
    ReportFolders folders;
    folders.setup.tools.clear();
    folders.scratch.write("data/console.log", "a console line\n");
    CarrierForwarderChannel channel(carrier);
    LogForwarder forwarder(channel, &carrier.connection());
    forwarder.setLogType(UniStr("Coroner"));
    forwarder.setOnDemand(true);
    Coroner coroner;
    coroner.setSetup(folders.setup);
    coroner.addListener(&forwarder);
    EventLog log;
    const std::string report = folders.scratch / "report/up.coroner";
    ASSERT_EQ(coroner.startInvestigation(log.sink(), report), Coroner::START_OK);
    ASSERT_TRUE(log.waitFor("info=stopped"));
    const std::string id = forwarder.getSourceLogId().c_str();
    ASSERT_EQ(id.size(), 16u);
    EXPECT_EQ(log.copy(), (std::vector<std::string>{"info=started", "report=" + report,
                                                    "uploadId=" + id, "info=stopped"}));
    std::vector<FakeCarrier::Request> stored;
    for (const auto& r : carrier.carrier().requestsTo(carrier.server()))
        if (r.path == "/TaveshCarrierServer/logManager/storeLog") stored.push_back(r);
    ASSERT_EQ(stored.size(), 1u);
    // The multipart body carries the report's bytes whole.
    const std::string body = readAll(stored[0].bodyFile);
    const std::string bytes = readAll(report);
    ASSERT_GT(bytes.size(), 13u);
    EXPECT_NE(body.find(bytes), std::string::npos);
    coroner.removeListener(&forwarder);
}

// At exit the process-wide coroner is stopped and its thread waited for
// before it is deleted: a process that exits mid-run ends cleanly and its
// tool gets SIGTERM.
TEST(Coroner, ExitDuringARunStopsItFirst) {
    ReportFolders folders;
    const std::string marker = folders.scratch / "terminated";
    writeScript(folders.scratch / "tools/sysctl",
                "trap 'kill $!; echo term > \"" + marker + "\"; exit 0' TERM\nsleep 60 &\nwait\n");
    const std::string output = folders.scratch / "report/sysctl.txt";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        Coroner* coroner = Coroner::getInstance();
        coroner->setSetup(folders.setup);
        if (coroner->startInvestigation(nullptr, folders.scratch / "report/r.coroner") != 1)
            ::_exit(3);
        for (int i = 0; i < 500 && ::access(output.c_str(), F_OK) != 0; ++i) ::usleep(10000);
        ::usleep(300000);
        std::exit(0);
    }
    int status = -1;
    for (int i = 0; i < 3000 && ::waitpid(child, &status, WNOHANG) == 0; ++i) ::usleep(10000);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(readAll(marker), "term\n");
}

/*
 * Packs per-call statistics files and uploads them from a worker thread, using the folder itself
 * as the queue. A file's suffix is its state: a round merges a ".done" file with its ".info",
 * compresses it to ".7z" and tries one upload, and an archive that is still there is found again
 * by its suffix in a later round. The scan mutex covers both passes over the folder, while the
 * wait mutex serves only the stop signal, so a stop request is recorded even while an upload is
 * running.
 */
#include "services/upload/StatisticsSender.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "base/file/CompressFileLZMA.h"
#include "base/file/ReaderFile.h"
#include "base/file/UniFile.h"
#include "base/logging/UniLogger.h"
#include "base/sysinfo/CPUInfo.h"
#include "base/sysinfo/UniSysInfo.h"
#include "base/text/UniStrBuf.h"
#include "base/thread/UniThread.h"
#include "base/time/MillisecondClock.h"
#include "base/time/UniClock.h"
#include "net/http/FilePart.h"
#include "net/http/HttpAction.h"
#include "services/host/HttpRequestRunner.h"
#include "services/upload/StatisticsSenderHost.h"

namespace {

struct CpuFlag {
    const char* name;
    int bit;
};

// The order of the ".info" lines, not of the bits.
constexpr CpuFlag kCpuFlags[] = {
    {"CPUID", CPUInfo::FEATURE_CPUID},         {"CPUID STD", CPUInfo::FEATURE_CPUID_STD},
    {"CPUID EXT", CPUInfo::FEATURE_CPUID_EXT}, {"TSC", CPUInfo::FEATURE_TSC},
    {"CMOV", CPUInfo::FEATURE_CMOV},           {"MMX", CPUInfo::FEATURE_MMX},
    {"MMX-Ext", CPUInfo::FEATURE_MMX_EXT},     {"3DNOW", CPUInfo::FEATURE_3DNOW},
    {"3DNOW_EXT", CPUInfo::FEATURE_3DNOW_EXT}, {"AMD-K6-MTRR", CPUInfo::FEATURE_AMD_K6_MTRR},
    {"P6-MTRR", CPUInfo::FEATURE_P6_MTRR},     {"SSE FPU", CPUInfo::FEATURE_SSE},
    {"SSE2 FPU", CPUInfo::FEATURE_SSE2},       {"SSE3 FPU", CPUInfo::FEATURE_SSE3},
    {"SSE DAZ", CPUInfo::FEATURE_SSE_DAZ},     {"SSSE3 FPU", CPUInfo::FEATURE_SSSE3},
    {"SSE4.1 FPU", CPUInfo::FEATURE_SSE41},    {"SSE4.2 FPU", CPUInfo::FEATURE_SSE42},
    {"64bit ext", CPUInfo::FEATURE_64BIT},
};

// Built on the first call and kept for the life of the process. Initialisation of a function-local
// static is thread-safe, which matters because call handlers on different threads can describe
// their calls at once.
CPUInfo& processCpuInfo() {
    static CPUInfo info;
    return info;
}

// The regular files of the folder, full paths, in name order.
std::vector<std::string> filesOf(const UniStr& folder) {
    std::vector<std::string> files;
    DIR* dir = opendir(folder.c_str());
    // A folder that cannot be opened gives an empty list, so the round simply has nothing to do.
    if (dir == nullptr) return files;
    std::string base = folder.c_str();
    if (!base.empty() && base.back() != '/') base += '/';
    while (dirent* entry = readdir(dir)) {
        const std::string path = base + entry->d_name;
        struct stat st {};
        // lstat does not follow links, so symbolic links are skipped along with "." and "..". An
        // entry that vanished since readdir fails here and is left out.
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
    }
    closedir(dir);
    // readdir promises no order. The result is a snapshot: an archive first created while a caller
    // walks the list is not in it.
    std::sort(files.begin(), files.end());
    return files;
}

bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = strlen(suffix);
    // The length test must come first, since size() - n would wrap for a shorter text: "a.7z" (4)
    // against ".done" (5) stops there.
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// One line of the description; the label "Call:TimeZone" with the value "+0530" gives "===
// Call:TimeZone:+0530".
void appendLine(UniStrBuf& out, const char* label, const UniStr& value) {
    out.append("=== ");
    out.append(label);
    out.append(":");
    out.append(value);
    out.append("\n");
}

}  // namespace

StatisticsSender::StatisticsSender(StatisticsSenderHost& host, const ConnectionSettings& connection,
                                   HttpRequestRunner* runner, MillisecondClock* clock)
    : host_(host),
      runner_(runner != nullptr ? *runner : HttpRequestRunner::network()),
      clock_(clock != nullptr ? clock : MillisecondClock::monotonic()),
      logger_(UniLogger::getLogger(LOGGER_NAME)) {
    connection_.setProxy(connection.getProxy());
}

StatisticsSender::~StatisticsSender() {
    // Null when start was never called. The thread must end before the members go, because run
    // uses the mutexes, the clock and the host.
    if (thread_ != nullptr) {
        thread_->stop(true);
        delete thread_;
    }
}

void StatisticsSender::setEnabled(bool enabled) {
    // Read when a round falls due, so disabling does not interrupt a scan in progress.
    enabled_.store(enabled);
    logger_->info("StatisticsSender %s", enabled ? "ENABLED" : "DISABLED");
}

bool StatisticsSender::start() {
    // The thread object is created once and reused by later calls.
    if (thread_ == nullptr) {
        thread_ = new UniThread(this, 3, 512);
        thread_->setName(THREAD_NAME);
    }
    return thread_->start();
}

void StatisticsSender::setStopRequested(bool requested) {
    {
        // The flag changes under the mutex that run waits with. Otherwise the change could fall
        // between run's test of the flag and its sleep, and the notification would be lost until
        // the step ran out.
        std::lock_guard<std::mutex> lock(waitMutex_);
        Runnable::setStopRequested(requested);
    }
    wake_.notify_all();
}

void StatisticsSender::run() {
    // Counting starts here, so the first scan comes a full period after the thread starts, not at
    // once.
    uint32_t counted = clock_->nowMs();
    while (!isStopRequested()) {
        {
            std::unique_lock<std::mutex> lock(waitMutex_);
            wake_.wait_for(lock, std::chrono::milliseconds(STEP_MS),
                           [this] { return isStopRequested(); });
        }
        if (isStopRequested()) break;
        const uint32_t now = clock_->nowMs();
        // The unsigned difference stays right when the 32-bit clock wraps: counted 4294967000 and
        // now 9704 give 296 + 9704 = 10000, which is due.
        if (now - counted < static_cast<uint32_t>(SCAN_PERIOD_MS)) continue;
        if (enabled_.load()) scan();
        // The time taken before the scan, so a long round counts towards the next period. It is
        // also set when disabled: enabling then waits for the rest of the current period.
        counted = now;
    }
}

void StatisticsSender::scan() {
    // Held for the whole round, uploads included, so packLeftovers may have to wait for a slow
    // collector.
    std::lock_guard<std::mutex> lock(scanMutex_);
    for (const std::string& file : filesOf(host_.getStatisticsFolder())) {
        if (endsWith(file, ".done")) {
            // Five is the length of ".done": "c1.done" becomes "c1.info".
            const std::string info = file.substr(0, file.size() - 5) + ".info";
            packFile(UniStr(file.c_str()), UniStr(info.c_str()), true);
        } else if (endsWith(file, ".7z")) {
            // The result is not needed here: an archive that was not accepted stays in the folder
            // for the next round.
            sendFile(UniStr(file.c_str()));
        }
    }
}

void StatisticsSender::packLeftovers() {
    if (!enabled_.load()) return;
    std::lock_guard<std::mutex> lock(scanMutex_);
    for (const std::string& file : filesOf(host_.getStatisticsFolder())) {
        if (!endsWith(file, ".csv")) continue;
        // The suffix is kept, so "c1.csv" pairs with "c1.csv.info", the same name that scan
        // derives from "c1.csv.done".
        packFile(UniStr(file.c_str()), UniStr((file + ".info").c_str()), false);
    }
}

bool StatisticsSender::packFile(const UniStr& source, const UniStr& info, bool send) {
    // A missing description is logged but does not stop the packing; the statistics are then
    // compressed without it.
    if (UniFile(info).exists()) {
        // Append mode keeps the statistics and puts the description behind them.
        FILE* out = fopen(source.c_str(), "ab");
        FILE* in = fopen(info.c_str(), "rb");
        if (out != nullptr && in != nullptr) {
            std::vector<char> chunk(COPY_CHUNK_BYTES);
            for (;;) {
                const size_t got = fread(chunk.data(), 1, chunk.size(), in);
                if (got > 0) {
                    const size_t put = fwrite(chunk.data(), 1, got, out);
                    if (put != got) {
                        logger_->error(
                            "Cannot write callInfo file for StatisticsFileName %s, ret: %d, "
                            "error: %d.",
                            source.c_str(), static_cast<int>(put), errno);
                    }
                }
                // A short read means the end or an error, and ferror tells which. A file of 20000
                // bytes is read as 16384 and then 3616, which ends the loop; one of exactly 16384
                // needs a second, empty read.
                if (got < chunk.size()) {
                    if (ferror(in)) {
                        logger_->error(
                            "Cannot read callInfo file for StatisticsFileName %s, ret: %d, "
                            "error: %d.",
                            source.c_str(), static_cast<int>(got), errno);
                    }
                    break;
                }
            }
        }
        if (in != nullptr) fclose(in);
        // Closing flushes the buffered tail, which must be on file before the compressor opens the
        // source by name.
        if (out != nullptr) fclose(out);
        // If compression fails, the source is packed again later; with the description gone, that
        // pass cannot append it twice and logs it as missing instead.
        UniFile(info).remove();
    } else {
        logger_->error("Cannot find callInfo file for StatisticsFileName %s.", source.c_str());
    }
    UniStrBuf archive;
    archive.append(source);
    archive.append(".7z");
    const UniStr archivePath(archive);
    if (!compressFileLZMA(source, archivePath)) {
        logger_->error("Cannot compress StatisticsFile %s", source.c_str());
        return false;
    }
    // Deleted only once the archive exists, and before the upload, so that a failed upload leaves
    // just the ".7z" to retry.
    UniFile(source).remove();
    // The outcome of the upload does not change the return value: true means that the archive was
    // made.
    if (send) sendFile(archivePath);
    return true;
}

bool StatisticsSender::sendFile(const UniStr& archive) {
    logger_->debug("Trying to send StatisticsFile %s to Pellamor Server", archive.c_str());
    HttpAction request;
    UniStr error;
    if (!host_.prepareStatisticsRequest(request, error)) {
        // An empty error means that no collector URL is known; that case ends quietly instead of
        // logging an error in each round.
        if (!error.isEmpty()) logger_->error("%s", error.c_str());
        return false;
    }
    auto* reader = new ReaderFile(archive.c_str(), ReaderFile::MODE_BINARY);
    if (reader->getLastError() != 0) {
        reader->release();
        return false;
    }
    request.addParameter("fileFormat", "7z", true);
    auto* part = new FilePart(reader, "application/zip");
    // Drops this method's own reference. The part must hold one itself, as must the request for
    // the part below, because run reads the file after both releases.
    reader->release();
    request.setBody(part);
    part->release();
    const HttpResponse reply = runner_.run(request, SEND_TIMEOUT_MS, &connection_, nullptr);
    request.clearBody();
    // There is no retry count or age limit: the archive stays and scan offers it again.
    if (reply.isError()) {
        logger_->debug("Cannot send StatisticsFile %s to Pellamor Server %s", archive.c_str(),
                       reply.toString(true).c_str());
        return false;
    }
    UniFile(archive).remove();
    logger_->debug("StatisticsFile %s sent to Pellamor Server %s", archive.c_str(),
                   reply.toString(true).c_str());
    return true;
}

UniStr StatisticsSender::timeZoneText(int64_t unixSeconds) {
    const time_t t = static_cast<time_t>(unixSeconds);
    struct tm local {};
    long offset = 0;
    // The offset includes any daylight saving in force at that moment. If the conversion fails it
    // stays 0 and the text is "+0000".
    if (localtime_r(&t, &local) != nullptr) offset = local.tm_gmtoff;
    const char sign = offset < 0 ? '-' : '+';
    // Zones lie within a day of UTC.
    const int minutes = static_cast<int>(((offset < 0 ? -offset : offset) / 60) % (24 * 60));
    char text[16];
    snprintf(text, sizeof text, "%c%02d%02d", sign, minutes / 60, minutes % 60);
    return UniStr(text);
}

UniStr StatisticsSender::describeCall(int line, int64_t nowMs) {
    UniStrBuf out;
    const bool store = host_.hasConfigStore();
    // One snapshot of the settings serves both the device block and the SIP user further down.
    const CfgParams values = host_.getCfgParams();
    if (store) {
        appendLine(out, "Client:Camera Device", host_.getCameraDeviceInUse());
        appendLine(out, "Client:Mic Device", host_.getMicDeviceInUse());
        appendLine(out, "Client:Speaker Device", host_.getSpeakerDeviceInUse());
        appendLine(out, "Client:AEC Algorithm", values.aecAlgorithm);
        appendLine(out, "Remote:Node ID", host_.getDefaultCfgParams().serverSystemID);
    }
    StatisticsCallView call;
    // Without a call the "Call:" lines are left out, and the system and client lines still follow.
    if (host_.getCall(line, call)) {
        out.appendFormat("=== Call:Call Start Timestamp:%llu\n",
                         static_cast<unsigned long long>(nowMs));
        // nowMs is in milliseconds and timeZoneText takes seconds.
        appendLine(out, "Call:TimeZone", timeZoneText(nowMs / 1000));
        appendLine(out, "Call:Call ID", call.callId);
        appendLine(out, "Call:CallerID", call.callerId);
        appendLine(out, "Call:CalledID", call.calledId);
        appendLine(out, "Call:DialString", call.dialString);
        if (call.hasRemote) appendLine(out, "Remote:IP Address", call.remoteHost);
    }
    appendLine(out, "OS:OS Platform", UniStr(UniSysInfo::getOSTypeName(UniSysInfo::getOSType())));
    appendLine(out, "OS:OS Version", UniSysInfo::getOSDescription());
    appendLine(out, "Client:Client Version", host_.getVersion());
    appendLine(out, "Client:Client Name", host_.getClientName());
    appendLine(out, "Client:Client Build Number", host_.getBuildNumber());
    appendLine(out, "Client:Local IP Address", host_.guessLocalAddress());
    appendLine(out, "Client:SIP User", values.getSipAliasUser());
    CPUInfo& cpu = processCpuInfo();
    out.appendFormat("=== CPU:CPU Logical Core:%d\n", cpu.getLogicalCpuCount());
    appendLine(out, "CPU:CPU Vendor", cpu.getVendor());
    appendLine(out, "CPU:CPU Brand", cpu.getBrand());
    // Decimal behind the "0x", as the collector has always received it.
    out.appendFormat("=== CPU:CPU Features:0x%u\n", static_cast<unsigned>(cpu.getFeatures()));
    for (const CpuFlag& flag : kCpuFlags) {
        out.appendFormat("=== CPU:CPU supports %s:%c\n", flag.name,
                         cpu.hasFeature(flag.bit) ? 'y' : 'n');
    }
    return UniStr(out);
}

void StatisticsSender::writeCallInfo(const UniStr& infoPath, int line) {
    // The text is complete before the file is opened, so the queries to the host do not run with a
    // truncated file on disk.
    const UniStr text = describeCall(line, UniClock::getMilliseconds());
    FILE* file = fopen(infoPath.c_str(), "wb");
    if (file == nullptr) return;
    fwrite(text.c_str(), 1, static_cast<size_t>(text.length()), file);
    fflush(file);
    fclose(file);
}

void StatisticsSender::appendCallEnd(const UniStr& infoPath, int /*line*/,
                                     const UniStr& callLegId) {
    // Append mode creates the file when it does not exist, in which case it holds only these two
    // lines.
    FILE* file = fopen(infoPath.c_str(), "ab");
    if (file == nullptr) return;
    fprintf(file, "=== Call:Server Call Leg ID:%s\n", callLegId.c_str());
    fprintf(file, "=== Call:Call End Timestamp:%llu\n",
            static_cast<unsigned long long>(UniClock::getMilliseconds()));
    fflush(file);
    fclose(file);
}

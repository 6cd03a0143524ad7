/*
 * Defines the CSV files that measures are written to: one for each call, with its own random name,
 * and one shared audio analysis file. Both are built the same way: a column table is turned into
 * column objects, addTarget registers them with the repository under a name, and the repository is
 * started only when the file really opened. A call's file is created by defineCallStatsFile and
 * later handed to finishCallStatsFile, which takes it out of the repository and renames it to mark
 * it complete. The audio file stays registered and is only paused and resumed.
 */
#include "calls/stats/CallStatsFiles.h"

#include <cstdio>

#include "base/file/UniFile.h"
#include "base/logging/UniLogger.h"
#include "base/math/UniRand.h"
#include "log/stats/MeasureRepo.h"
#include "log/stats/MeasureTargetColumn.h"
#include "settings/CfgParams.h"

namespace call_stats_files {

namespace {

// In file order. Columns 69 to 88 follow the mixer paths of this call's
// line (mixer input 1 is the call on line index 0, input 2 the other line's,
// input 0 the local microphone and speaker); 125 to 131 the line's own
// queues.
const ColumnDef kCallStatsColumns[kCallStatsColumnCount] = {
    {"audio.rx.curBitrate", nullptr, nullptr, MEASURE_LAST},
    {"video.rx.curBitrate", nullptr, nullptr, MEASURE_LAST},
    {"H239.rx.curBitrate", nullptr, nullptr, MEASURE_LAST},
    {"audio.rx.curBitrateOvh", nullptr, nullptr, MEASURE_LAST},
    {"video.rx.curBitrateOvh", nullptr, nullptr, MEASURE_LAST},
    {"H239.rx.curBitrateOvh", nullptr, nullptr, MEASURE_LAST},
    {"audio.rx.maxBitrate", nullptr, nullptr, MEASURE_LAST},
    {"video.rx.maxBitrate", nullptr, nullptr, MEASURE_LAST},
    {"H239.rx.maxBitrate", nullptr, nullptr, MEASURE_LAST},
    {"audio.rx.lastBitrateReq", nullptr, nullptr, MEASURE_LAST},
    {"video.rx.lastBitrateReq", nullptr, nullptr, MEASURE_LAST},
    {"H239.rx.lastBitrateReq", nullptr, nullptr, MEASURE_LAST},
    {"audio.rx.numFastUpdateReq", nullptr, nullptr, MEASURE_LAST},
    {"video.rx.numFastUpdateReq", nullptr, nullptr, MEASURE_LAST},
    {"H239.rx.numFastUpdateReq", nullptr, nullptr, MEASURE_LAST},
    {"audio.rx.rtp.packetsLostPercentage", nullptr, nullptr, MEASURE_AVERAGE},
    {"video.rx.rtp.packetsLostPercentage", nullptr, nullptr, MEASURE_AVERAGE},
    {"H239.rx.rtp.packetsLostPercentage", nullptr, nullptr, MEASURE_AVERAGE},
    {"audio.rx.rtp.packetsLostPercentageAfterNACK", nullptr, nullptr, MEASURE_AVERAGE},
    {"video.rx.rtp.packetsLostPercentageAfterNACK", nullptr, nullptr, MEASURE_AVERAGE},
    {"H239.rx.rtp.packetsLostPercentageAfterNACK", nullptr, nullptr, MEASURE_AVERAGE},
    {"audio.rx.rtp.jitterMs", nullptr, nullptr, MEASURE_AVERAGE},
    {"video.rx.rtp.jitterMs", nullptr, nullptr, MEASURE_AVERAGE},
    {"H239.rx.rtp.jitterMs", nullptr, nullptr, MEASURE_AVERAGE},
    {"audio.rx.rtp.roundTripMs", nullptr, nullptr, MEASURE_AVERAGE},
    {"video.rx.rtp.roundTripMs", nullptr, nullptr, MEASURE_AVERAGE},
    {"H239.rx.rtp.roundTripMs", nullptr, nullptr, MEASURE_AVERAGE},
    {"audio.rx.rtp.packetCount", nullptr, nullptr, MEASURE_SUM},
    {"video.rx.rtp.packetCount", nullptr, nullptr, MEASURE_SUM},
    {"H239.rx.rtp.packetCount", nullptr, nullptr, MEASURE_SUM},
    {"audio.rx.rtp.ooPacketCount", nullptr, nullptr, MEASURE_SUM},
    {"video.rx.rtp.ooPacketCount", nullptr, nullptr, MEASURE_SUM},
    {"H239.rx.rtp.ooPacketCount", nullptr, nullptr, MEASURE_SUM},
    {"video.rx.rtp.intra", nullptr, nullptr, MEASURE_COUNT},
    {"audio.rx.srtp.decryptedCount", nullptr, nullptr, MEASURE_SUM},
    {"video.rx.srtp.decryptedCount", nullptr, nullptr, MEASURE_SUM},
    {"H239.rx.srtp.decryptedCount", nullptr, nullptr, MEASURE_SUM},
    {"audio.rx.srtp.decryptErrors", nullptr, nullptr, MEASURE_SUM},
    {"video.rx.srtp.decryptErrors", nullptr, nullptr, MEASURE_SUM},
    {"H239.rx.srtp.decryptErrors", nullptr, nullptr, MEASURE_SUM},
    {"audio.tx.curBitrate", nullptr, nullptr, MEASURE_LAST},
    {"video.tx.curBitrate", nullptr, nullptr, MEASURE_LAST},
    {"H239.tx.curBitrate", nullptr, nullptr, MEASURE_LAST},
    {"audio.tx.curBitrateOvh", nullptr, nullptr, MEASURE_LAST},
    {"video.tx.curBitrateOvh", nullptr, nullptr, MEASURE_LAST},
    {"H239.tx.curBitrateOvh", nullptr, nullptr, MEASURE_LAST},
    {"audio.tx.maxBitrate", nullptr, nullptr, MEASURE_LAST},
    {"video.tx.maxBitrate", nullptr, nullptr, MEASURE_LAST},
    {"H239.tx.maxBitrate", nullptr, nullptr, MEASURE_LAST},
    {"audio.tx.lastBitrateReq", nullptr, nullptr, MEASURE_LAST},
    {"video.tx.lastBitrateReq", nullptr, nullptr, MEASURE_LAST},
    {"H239.tx.lastBitrateReq", nullptr, nullptr, MEASURE_LAST},
    {"audio.tx.numFastUpdateReq", nullptr, nullptr, MEASURE_LAST},
    {"video.tx.numFastUpdateReq", nullptr, nullptr, MEASURE_LAST},
    {"H239.tx.numFastUpdateReq", nullptr, nullptr, MEASURE_LAST},
    {"audio.tx.rtp.packetsLostPercentage", nullptr, nullptr, MEASURE_AVERAGE},
    {"video.tx.rtp.packetsLostPercentage", nullptr, nullptr, MEASURE_AVERAGE},
    {"H239.tx.rtp.packetsLostPercentage", nullptr, nullptr, MEASURE_AVERAGE},
    {"audio.tx.rtp.packetCount", nullptr, nullptr, MEASURE_SUM},
    {"video.tx.rtp.packetCount", nullptr, nullptr, MEASURE_SUM},
    {"H239.tx.rtp.packetCount", nullptr, nullptr, MEASURE_SUM},
    {"video.tx.rtp.intra", nullptr, nullptr, MEASURE_COUNT},
    {"video.rx.frameCount", nullptr, nullptr, MEASURE_COUNT},
    {"video.rx.width", nullptr, nullptr, MEASURE_LAST},
    {"video.rx.height", nullptr, nullptr, MEASURE_LAST},
    {"video.tx.frameCount", nullptr, nullptr, MEASURE_COUNT},
    {"video.tx.width", nullptr, nullptr, MEASURE_LAST},
    {"video.tx.height", nullptr, nullptr, MEASURE_LAST},
    {"jb-Mic->Net.jbSize", "jb-Mix-0->1.jbSize", "jb-Mix-0->2.jbSize", MEASURE_AVERAGE},
    {"jb-Mic->Net.jbRecovering", "jb-Mix-0->1.jbRecovering", "jb-Mix-0->2.jbRecovering",
     MEASURE_MAX},
    {"jb-Mic->Net.jbMin", "jb-Mix-0->1.jbSize", "jb-Mix-0->2.jbSize", MEASURE_MIN},
    {"jb-Mic->Net.jbAvg", "jb-Mix-0->1.mw_jbAvg", "jb-Mix-0->2.mw_jbAvg", MEASURE_LAST},
    {"jb-Mic->Net.jbMax", "jb-Mix-0->1.jbSize", "jb-Mix-0->2.jbSize", MEASURE_MAX},
    {"jb-Mix-Otherline->Net.jbSize", "jb-Mix-2->1.jbSize", "jb-Mix-1->2.jbSize", MEASURE_AVERAGE},
    {"jb-Mix-Otherline->Net.jbRecovering", "jb-Mix-2->1.jbRecovering", "jb-Mix-1->2.jbRecovering",
     MEASURE_MAX},
    {"jb-Mix-Otherline->Net.jbMin", "jb-Mix-2->1.jbSize", "jb-Mix-1->2.jbSize", MEASURE_MIN},
    {"jb-Mix-Otherline->Net.jbAvg", "jb-Mix-2->1.mw_jbAvg", "jb-Mix-1->2.mw_jbAvg", MEASURE_LAST},
    {"jb-Mix-Otherline->Net.jbMax", "jb-Mix-2->1.jbSize", "jb-Mix-1->2.jbSize", MEASURE_MAX},
    {"jb-Net->Spk.jbSize", "jb-Mix-1->0.jbSize", "jb-Mix-2->0.jbSize", MEASURE_AVERAGE},
    {"jb-Net->Spk.jbRecovering", "jb-Mix-1->0.jbRecovering", "jb-Mix-2->0.jbRecovering",
     MEASURE_MAX},
    {"jb-Net->Spk.jbMin", "jb-Mix-1->0.jbSize", "jb-Mix-2->0.jbSize", MEASURE_MIN},
    {"jb-Net->Spk.jbAvg", "jb-Mix-1->0.mw_jbAvg", "jb-Mix-2->0.mw_jbAvg", MEASURE_LAST},
    {"jb-Net->Spk.jbMax", "jb-Mix-1->0.jbSize", "jb-Mix-2->0.jbSize", MEASURE_MAX},
    {"jb-Mix-Otherline->Spk.jbSize", "jb-Mix-2->0.jbSize", "jb-Mix-1->0.jbSize", MEASURE_AVERAGE},
    {"jb-Mix-Otherline->Spk.jbRecovering", "jb-Mix-2->0.jbRecovering", "jb-Mix-1->0.jbRecovering",
     MEASURE_MAX},
    {"jb-Mix-Otherline->Spk.jbMin", "jb-Mix-2->0.jbSize", "jb-Mix-1->0.jbSize", MEASURE_MIN},
    {"jb-Mix-Otherline->Spk.jbAvg", "jb-Mix-2->0.mw_jbAvg", "jb-Mix-1->0.mw_jbAvg", MEASURE_LAST},
    {"jb-Mix-Otherline->Spk.jbMax", "jb-Mix-2->0.jbSize", "jb-Mix-1->0.jbSize", MEASURE_MAX},
    {"AEC.delay", nullptr, nullptr, MEASURE_LAST},
    {"AEC.vadFE", nullptr, nullptr, MEASURE_MAX},
    {"AEC.vadNE", nullptr, nullptr, MEASURE_MAX},
    {"AEC.doubleTalk", nullptr, nullptr, MEASURE_MAX},
    {"AEC.erle", nullptr, nullptr, MEASURE_LAST},
    {"AEC.hAmplitude", nullptr, nullptr, MEASURE_LAST},
    {"AEC.headPhonePlugged", nullptr, nullptr, MEASURE_MAX},
    {"AEC.nlp_gain", nullptr, nullptr, MEASURE_LAST},
    {"AEC.lm_gain", nullptr, nullptr, MEASURE_LAST},
    {"AEC.lm_clip", nullptr, nullptr, MEASURE_MAX},
    {"jb-AEC-rOut.jbSize", nullptr, nullptr, MEASURE_LAST},
    {"jb-AEC-rOut.jbRecovering", nullptr, nullptr, MEASURE_MAX},
    {"jb-AEC-rOut.jbMin", "jb-AEC-rOut.jbSize", "jb-AEC-rOut.jbSize", MEASURE_MIN},
    {"jb-AEC-rOut.jbAvg", "jb-AEC-rOut.jbSize", "jb-AEC-rOut.jbSize", MEASURE_AVERAGE},
    {"jb-AEC-rOut.jbMax", "jb-AEC-rOut.jbSize", "jb-AEC-rOut.jbSize", MEASURE_MAX},
    {"AEC.micLevel", nullptr, nullptr, MEASURE_LAST},
    {"CallCapturer.dispatchDeltaMs", nullptr, nullptr, MEASURE_SUM},
    {"MediumHandlerA.renderDeltaMs", nullptr, nullptr, MEASURE_SUM},
    {"MediumHandlerA.captureDeltaMs", nullptr, nullptr, MEASURE_SUM},
    {"CallRenderer.consumeDeltaMs", nullptr, nullptr, MEASURE_SUM},
    {"AEC.handle_preProcessFrame", nullptr, nullptr, MEASURE_SUM},
    {"AEC.handle_processFrameMs", nullptr, nullptr, MEASURE_SUM},
    {"AEC.onNextCapturedBufferMs", nullptr, nullptr, MEASURE_SUM},
    {"AEC.ncbResamplerToCapturerTs", nullptr, nullptr, MEASURE_SUM},
    {"AEC.ncbConsumeSourcesMs", nullptr, nullptr, MEASURE_SUM},
    {"numLines", nullptr, nullptr, MEASURE_LAST},
    {"audio.rx.codec", nullptr, nullptr, MEASURE_TEXT},
    {"video.rx.codec", nullptr, nullptr, MEASURE_TEXT},
    {"audio.tx.codec", nullptr, nullptr, MEASURE_TEXT},
    {"video.tx.codec", nullptr, nullptr, MEASURE_TEXT},
    {"webcam.width", nullptr, nullptr, MEASURE_LAST},
    {"webcam.height", nullptr, nullptr, MEASURE_LAST},
    {"webcam.framerate", nullptr, nullptr, MEASURE_LAST},
    {"opengl.frameCount", nullptr, nullptr, MEASURE_COUNT},
    {"cpu.load", nullptr, nullptr, MEASURE_LAST},
    {"rateControl.drift", nullptr, nullptr, MEASURE_MAX},
    {"audio.tx.line.frameQueue", "audio.tx.line.0.frameQueue", "audio.tx.line.1.frameQueue",
     MEASURE_AVERAGE},
    {"audio.tx.line.pcmQueue", "audio.tx.line.0.pcmQueue", "audio.tx.line.1.pcmQueue",
     MEASURE_AVERAGE},
    {"audio.tx.line.maxFramePerPacket", "audio.tx.line.0.maxFramePerPacket",
     "audio.tx.line.1.maxFramePerPacket", MEASURE_AVERAGE},
    {"video.rx.line.curFramePacketsQ.contentSize", "video.rx.line.0.curFramePacketsQ.contentSize",
     "video.rx.line.1.curFramePacketsQ.contentSize", MEASURE_AVERAGE},
    {"video.rx.line.curFramePacketsQ.packetNum", "video.rx.line.0.curFramePacketsQ.packetNum",
     "video.rx.line.1.curFramePacketsQ.packetNum", MEASURE_AVERAGE},
    {"video.rx.line.inPacketsQ.contentSize", "video.rx.line.0.inPacketsQ.contentSize",
     "video.rx.line.1.inPacketsQ.contentSize", MEASURE_AVERAGE},
    {"video.rx.line.inPacketsQ.packetNum", "video.rx.line.0.inPacketsQ.packetNum",
     "video.rx.line.1.inPacketsQ.packetNum", MEASURE_AVERAGE},
};

// In file order. Here the column's name is also the measure it reads, as the file does not belong
// to one line: all six mixer paths between inputs 0, 1 and 2 are listed under their own names. The
// declared count must match the entries, since a larger one would leave entries without a name at
// the end, and the loop that builds the columns visits those as well.
const AudioPipeColumnDef kAudioPipeColumns[kAudioPipeColumnCount] = {
    {"AEC.delay", MEASURE_LAST},
    {"AEC.vadFE", MEASURE_MAX},
    {"AEC.vadNE", MEASURE_MAX},
    {"AEC.doubleTalk", MEASURE_MAX},
    {"AEC.erle", MEASURE_LAST},
    {"AEC.hAmplitude", MEASURE_LAST},
    {"AEC.headPhonePlugged", MEASURE_MAX},
    {"AEC.nlp_gain", MEASURE_LAST},
    {"AEC.lm_gain", MEASURE_LAST},
    {"AEC.lm_clip", MEASURE_MAX},
    {"jb-AEC-rOut.jbSize", MEASURE_LAST},
    {"jb-AEC-rOut.jbRecovering", MEASURE_MAX},
    {"jb-AEC-rOut.mw_jbMin", MEASURE_LAST},
    {"jb-AEC-rOut.mw_jbAvg", MEASURE_LAST},
    {"jb-AEC-rOut.mw_jbMax", MEASURE_LAST},
    {"jb-Mix-0->1.jbSize", MEASURE_LAST},
    {"jb-Mix-0->1.jbRecovering", MEASURE_MAX},
    {"jb-Mix-0->1.mw_jbMin", MEASURE_LAST},
    {"jb-Mix-0->1.mw_jbAvg", MEASURE_LAST},
    {"jb-Mix-0->1.mw_jbMax", MEASURE_LAST},
    {"jb-Mix-0->2.jbSize", MEASURE_LAST},
    {"jb-Mix-0->2.jbRecovering", MEASURE_MAX},
    {"jb-Mix-0->2.mw_jbMin", MEASURE_LAST},
    {"jb-Mix-0->2.mw_jbAvg", MEASURE_LAST},
    {"jb-Mix-0->2.mw_jbMax", MEASURE_LAST},
    {"jb-Mix-1->0.jbSize", MEASURE_LAST},
    {"jb-Mix-1->0.jbRecovering", MEASURE_MAX},
    {"jb-Mix-1->0.mw_jbMin", MEASURE_LAST},
    {"jb-Mix-1->0.mw_jbAvg", MEASURE_LAST},
    {"jb-Mix-1->0.mw_jbMax", MEASURE_LAST},
    {"jb-Mix-1->2.jbSize", MEASURE_LAST},
    {"jb-Mix-1->2.jbRecovering", MEASURE_MAX},
    {"jb-Mix-1->2.mw_jbMin", MEASURE_LAST},
    {"jb-Mix-1->2.mw_jbAvg", MEASURE_LAST},
    {"jb-Mix-1->2.mw_jbMax", MEASURE_LAST},
    {"jb-Mix-2->0.jbSize", MEASURE_LAST},
    {"jb-Mix-2->0.jbRecovering", MEASURE_MAX},
    {"jb-Mix-2->0.mw_jbMin", MEASURE_LAST},
    {"jb-Mix-2->0.mw_jbAvg", MEASURE_LAST},
    {"jb-Mix-2->0.mw_jbMax", MEASURE_LAST},
    {"jb-Mix-2->1.jbSize", MEASURE_LAST},
    {"jb-Mix-2->1.jbRecovering", MEASURE_MAX},
    {"jb-Mix-2->1.mw_jbMin", MEASURE_LAST},
    {"jb-Mix-2->1.mw_jbAvg", MEASURE_LAST},
    {"jb-Mix-2->1.mw_jbMax", MEASURE_LAST},
    {"AEC.micLevel", MEASURE_LAST},
    {"AEC.elapsedCapturerMs", MEASURE_LAST},
    {"AEC.elapsedRendererMs", MEASURE_LAST},
    {"CallCapturer.dispatchDeltaMs", MEASURE_SUM},
    {"MediumHandlerA.renderDeltaMs", MEASURE_SUM},
    {"MediumHandlerA.captureDeltaMs", MEASURE_SUM},
    {"CallRenderer.consumeDeltaMs", MEASURE_SUM},
    {"AEC.handle_preProcessFrame", MEASURE_SUM},
    {"AEC.handle_processFrameMs", MEASURE_SUM},
    {"video.rx.curBitrate", MEASURE_LAST},
    {"video.rx.lastBitrateReq", MEASURE_LAST},
    {"video.rx.rtp.packetsLostPercentage", MEASURE_LAST},
    {"rateControl.drift", MEASURE_MAX},
    {"video.rx.roundTrip", MEASURE_LAST},
    {"video.rx.JitterMS", MEASURE_LAST},
};

// Builds the columns, registers the target and checks that its file exists:
// the repository keeps a target whose file could not be made, which would
// then take samples and never write.
UniRef<MeasureTarget> addTarget(MeasureRepo& repo, const UniStr& name,
                                MeasureTarget::Columns& columns, const UniStr& path,
                                UniLogger* logger, const char* logPrefix) {
    // Registers first and looks at the outcome afterwards, because the repository opens the file
    // as part of adding the target and the target itself has to be asked whether that worked.
    repo.addTarget(name, &columns, path, kRowIntervalMs);
    // The target keeps its own references.
    while (columns.size() > 0) {
        // The pointer is taken out of the list before its reference is dropped, so the list never
        // holds a column that may be gone. This runs whether or not the file opened, and the
        // caller's list is empty afterwards in both cases.
        MeasureTargetColumn* column = columns.get(0);
        columns.removeAt(0);
        column->release();
    }
    // The target is looked up again by name, and adopt takes over the reference that getTarget
    // returns, so none is left over when the result goes out of scope.
    UniRef<MeasureTarget> target = UniRef<MeasureTarget>::adopt(repo.getTarget(name));
    if (target && target->isFileOpen()) return target;
    if (logger != nullptr) {
        logger->error("%sCannot create the statistics file \"%s\"; no statistics are written.",
                      logPrefix, path.c_str());
    }
    // Without this the name would stay occupied by a target that cannot write. For the audio file
    // that matters most: a later start would find that target and resume it instead of trying to
    // create the file again.
    repo.removeTarget(name);
    return UniRef<MeasureTarget>();
}

bool fileExists(const UniStr& path) {
    return UniFile(path).exists();
}

}  // namespace

// The table is static: the caller gets kCallStatsColumnCount entries to read and owns nothing.
const ColumnDef* callStatsColumns() {
    return kCallStatsColumns;
}

const AudioPipeColumnDef* audioPipeColumns() {
    return kAudioPipeColumns;
}

const char* sourceFor(const ColumnDef& column, int lineIndex) {
    if (column.sourceLine0 == nullptr) return column.header;
    return lineIndex == 0 ? column.sourceLine0 : column.sourceOtherLine;
}

// The mode decides which switch counts. With pellamorMode both configuration settings must be on
// and the log level plays no part; without it the configuration is ignored and the statistics
// logger has to be at exactly the debug level.
bool isClientStatsEnabled(bool pellamorMode, const CfgParams& cfg) {
    if (pellamorMode) return cfg.enableSendClientStats && cfg.enableAdvancedClientStats;
    return UniLogger::getLogger(kStatisticsSenderLogger)->getLevel() == UniLogger::LEVEL_DEBUG;
}

// Adds a slash only where one is lacking, so "/data/reports" and "/data/reports/" give the same
// path. An empty folder gives the bare name, which would be relative to the working directory;
// both callers here turn an empty folder away first.
UniStr pathInFolder(const UniStrAbstract& folder, const char* name) {
    std::string path(folder.c_str());
    if (!path.empty() && path.back() != '/') path += '/';
    path += name;
    return UniStr(path.c_str());
}

// Draws a free name, builds the columns for the call's line and registers the file. The result is
// null, with an error logged if there is a logger, when there is no folder, no free name or no
// file that could be opened. A caller that gets a target should pass it to finishCallStatsFile at
// the end, as the repository holds the target too and would otherwise keep it.
UniRef<MeasureTarget> defineCallStatsFile(MeasureRepo& repo, const UniStrAbstract& folder,
                                          int lineIndex, UniLogger* logger, const char* logPrefix,
                                          const NumberSource& numbers) {
    // A null prefix becomes an empty string because it is passed to "%s" in the messages below.
    const char* prefix = logPrefix != nullptr ? logPrefix : "";
    if (folder.isEmpty()) {
        if (logger != nullptr)
            logger->error("%sNo report folder; no statistics file is written.", prefix);
        return UniRef<MeasureTarget>();
    }
    // The report folder is private to the user.
    UniFileUtils::makeDirectories(folder.c_str(), true);

    UniStr name;
    UniStr path;
    bool found = false;
    // The number of draws is limited, so a number source that keeps repeating a taken number ends
    // in an error instead of an endless loop.
    for (int attempt = 0; attempt < kNameAttempts && !found; ++attempt) {
        // The caller may supply the numbers, which makes the names predictable; otherwise they are
        // random. The conversion to unsigned keeps a minus sign out of the file name: -1 becomes
        // 4294967295.
        const uint32_t number =
            numbers ? numbers() : static_cast<uint32_t>(UniRand::getInstance()->getInt());
        // A 32-bit number has at most ten digits, so with ".csv" and the terminator a prefix of up
        // to 33 characters fits. A longer one would be cut by snprintf, and the number's last
        // digits or the extension would be lost.
        char text[48];
        std::snprintf(text, sizeof(text), "%s%u", kCallStatsPrefix, number);
        name = UniStr(text);
        std::snprintf(text, sizeof(text), "%s%u.csv", kCallStatsPrefix, number);
        path = pathInFolder(folder, text);
        const UniRef<MeasureTarget> taken = UniRef<MeasureTarget>::adopt(repo.getTarget(name));
        const UniStr done = UniStr((std::string(path.c_str()) + ".done").c_str());
        // A name counts as taken in three cases: a target is registered under it, its file exists,
        // or its finished file exists. The last is needed because finishing renames the file,
        // after which the plain ".csv" path looks free again although the number has been used.
        if (taken || fileExists(path) || fileExists(done)) {
            if (logger != nullptr)
                logger->info("%sStatistics file name \"%s\" is taken; drawing another.", prefix,
                             name.c_str());
            continue;
        }
        found = true;
    }
    if (!found) {
        if (logger != nullptr)
            logger->error("%sNo free statistics file name; no statistics file is written.", prefix);
        return UniRef<MeasureTarget>();
    }

    MeasureTarget::Columns columns(32);
    for (int i = 0; i < kCallStatsColumnCount; ++i) {
        const ColumnDef& def = kCallStatsColumns[i];
        // The new column's first reference belongs to this list until addTarget drops it, so the
        // columns need no release here. Header and source are passed separately, since for
        // line-dependent columns they differ.
        columns.add(new MeasureTargetColumn(UniStr(def.header), UniStr(sourceFor(def, lineIndex)),
                                            def.kind));
    }
    UniRef<MeasureTarget> target = addTarget(repo, name, columns, path, logger, prefix);
    // Starting comes last, when the target is known to have an open file; after a failure the
    // repository is left as it was.
    if (target) repo.start();
    return target;
}

// Ends a call's file and returns where it now lies: the ".done" path after a successful move, the
// original path if the move failed, or an empty string if there was no target. The target is taken
// by value so that this function can drop the reference itself before the move; a caller that
// keeps another one also keeps the file open.
UniStr finishCallStatsFile(MeasureRepo& repo, UniRef<MeasureTarget> target, UniLogger* logger) {
    if (!target) return UniStr();
    // The path is copied now because the target is given up below and may not exist any more when
    // the name is needed.
    const UniStr path = target->getFileName();
    // Taking the target out of the repository comes first, so that it is no longer found there by
    // name, and then it is stopped.
    repo.removeTarget(target->getName());
    target->stop();
    // The file closes with the last reference, which the repository's
    // thread may still hold for a row in progress; the move is a rename, so
    // that row still reaches the moved file.
    target.reset();

    const std::string base(path.c_str());
    std::string donePath = base + ".done";
    // Looks for a name that is not in use, so that an earlier finished file is not replaced. For
    // "x.csv" the candidates are "x.csv.done", "x.csv.1.done", "x.csv.2.done" and so on up to
    // "x.csv.1000.done".
    for (int k = 1; UniFile(donePath.c_str()).exists() && k <= 1000; ++k)
        donePath = base + "." + std::to_string(k) + ".done";
    // A name that differs from the plain one shows that the loop had to move on to a numbered one.
    if (donePath != base + ".done" && logger != nullptr) {
        logger->warn("\"%s.done\" exists already; the statistics file goes to \"%s\".",
                     base.c_str(), donePath.c_str());
    }
    const UniFile source(path);
    // The existence check is repeated because the loop also ends when its numbers run out, in
    // which case the last candidate is itself taken. The move is then not tried.
    if (UniFile(donePath.c_str()).exists() || !source.moveTo(UniFile(donePath.c_str()), false)) {
        if (logger != nullptr)
            logger->error("Failed to move MeasureRepo file \"%s\".", base.c_str());
        // The rows are still in the file under its original name, so the caller gets that path and
        // not an empty one.
        return path;
    }
    return UniStr(donePath.c_str());
}

// Creates the audio analysis file on the first call and resumes it on later ones, so one file
// collects the rows of all the periods between start and pause. It does nothing unless the audio
// pipe logger is at the debug level.
void startAudioPipeFile(MeasureRepo& repo, const UniStrAbstract& folder, UniLogger* logger) {
    if (UniLogger::getLogger(kAudioPipeLogger)->getLevel() != UniLogger::LEVEL_DEBUG) return;
    const UniStr name(kAudioPipeTarget);
    // The fixed target name is what makes a second start find the first file. This comes before
    // the folder check, so resuming does not depend on the folder passed this time.
    if (const UniRef<MeasureTarget> existing = UniRef<MeasureTarget>::adopt(repo.getTarget(name))) {
        existing->start();
        return;
    }
    if (folder.isEmpty()) {
        if (logger != nullptr)
            logger->error("No report folder; no audio analysis file is written.");
        return;
    }
    // If the folder cannot be made, the file cannot be opened either, and addTarget reports that
    // below.
    UniFileUtils::makeDirectories(folder.c_str(), true);
    MeasureTarget::Columns columns(32);
    for (const AudioPipeColumnDef& def : kAudioPipeColumns)
        columns.add(new MeasureTargetColumn(UniStr(def.name), def.kind));
    // The file name is fixed, unlike that of a call's file, and no search for a free one is made.
    const UniRef<MeasureTarget> target =
        addTarget(repo, name, columns, pathInFolder(folder, kAudioPipeFile), logger, "");
    if (target) repo.start();
}

// Stops the target but leaves it registered, which is what startAudioPipeFile relies on to resume
// it. The log level is not checked, so a file started at the debug level can still be paused after
// the level was changed. Without a target nothing happens.
void pauseAudioPipeFile(MeasureRepo& repo) {
    if (const UniRef<MeasureTarget> target =
            UniRef<MeasureTarget>::adopt(repo.getTarget(UniStr(kAudioPipeTarget))))
        target->stop();
}

}  // namespace call_stats_files

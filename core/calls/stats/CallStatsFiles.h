#pragma once

#include <cstdint>
#include <functional>

#include "base/object/UniRef.h"
#include "base/text/UniStr.h"
#include "log/stats/MeasureTarget.h"

class MeasureRepo;
class UniLogger;
struct CfgParams;

// The two measurement files of the calls: the per-call statistics file
// ("callstats_<n>.csv", 131 columns, for the statistics sender) and the
// audio path's analysis file ("analysis.csv", 60 columns, a diagnostic that
// exists only while the log category "AudioPipe" is at DEBUG). Both are
// targets of a measurement repository, which writes their rows on its own
// thread; this module fixes their columns, names and places and the steps
// that start, pause and finish them.
namespace call_stats_files {

// One column: its header and the measure that feeds it, which for a few
// columns depends on the call's line (the first name for line index 0, the
// second for any other). A null source means the header itself.
struct ColumnDef {
    const char* header;
    const char* sourceLine0;
    const char* sourceOtherLine;
    int kind;
};

struct AudioPipeColumnDef {
    const char* name;
    int kind;
};

constexpr int kCallStatsColumnCount = 131;
constexpr int kAudioPipeColumnCount = 60;
constexpr int kRowIntervalMs = 1000;
constexpr const char* kCallStatsPrefix = "callstats_";
constexpr const char* kAudioPipeTarget = "analisys";
constexpr const char* kAudioPipeFile = "analysis.csv";
constexpr const char* kAudioPipeLogger = "AudioPipe";
constexpr const char* kStatisticsSenderLogger = "StatisticsSender";
// How many random numbers the definition tries before it gives up on a free
// name (each taken one is logged).
constexpr int kNameAttempts = 16;

const ColumnDef* callStatsColumns();
const AudioPipeColumnDef* audioPipeColumns();
// The source of a column for a call on lineIndex.
const char* sourceFor(const ColumnDef& column, int lineIndex);

// Client statistics: in Pellamor mode the configuration's
// "enableSendClientStats" and "enableAdvancedClientStats" both; otherwise the
// logger category "StatisticsSender" at DEBUG.
bool isClientStatsEnabled(bool pellamorMode, const CfgParams& cfg);

// Where the files go: the report folder, a "/" unless it ends with one, and
// the name.
UniStr pathInFolder(const UniStrAbstract& folder, const char* name);

// A 32-bit number for a file name; the default is the process's random
// generator.
using NumberSource = std::function<uint32_t()>;

// Defines the per-call statistics file of a call on lineIndex in folder and
// starts the repository. The name's number is drawn again while a target of
// that name is registered or a file of that name (or its ".done") exists,
// so that two calls never share a file. A file that cannot be created is
// logged as an error and nothing stays registered. The target with a
// reference for the caller, or null.
UniRef<MeasureTarget> defineCallStatsFile(MeasureRepo& repo, const UniStrAbstract& folder,
                                          int lineIndex, UniLogger* logger, const char* logPrefix,
                                          const NumberSource& numbers = NumberSource());

// The end of a call's file: removed from the repository, no more rows, the
// reference dropped (the file closes with the last one), then moved to its
// name with ".done" appended. An existing ".done" file is never replaced:
// the move takes the first free name "<file>.<k>.done" (logged). The path
// that the file has now (the ".done" name, or the old one when the move
// failed, which is logged).
UniStr finishCallStatsFile(MeasureRepo& repo, UniRef<MeasureTarget> target, UniLogger* logger);

// The analysis file on a line's allocation: nothing unless "AudioPipe" is at
// DEBUG exactly; an existing target is resumed; otherwise it is defined in
// folder and the repository started. A file that cannot be created is
// logged and nothing stays registered (the next allocation tries again).
void startAudioPipeFile(MeasureRepo& repo, const UniStrAbstract& folder, UniLogger* logger);
// No rows while no line holds a call; the file and its columns stay.
void pauseAudioPipeFile(MeasureRepo& repo);

}  // namespace call_stats_files

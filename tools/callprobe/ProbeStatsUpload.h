#pragma once

// What becomes of a self-call's statistics files with --client-stats: at the
// end each side's finished ".done" goes to the core's statistics sender,
// which packs it into "<name>.7z" (with its ".info" when one was written);
// when the run signed in with --provision, the archive is offered once to
// the statistics collector the carrier named. One line per archive:
//   "statistics archive <name>.7z uploaded"  the collector accepted it and
//                                            the sender deleted it
//   "statistics archive <name>.7z kept"      no sign-in, or the collector
//                                            refused it or did not answer:
//                                            the archive stays in place
// A file the sender could not pack stays as it was and is named instead:
//   "statistics file <name> not packed".
//
// Threads: all on the probe's controlling thread, after the call; the
// sender's own thread is never started (its 10-second rounds would only
// delay the one offer the probe makes).

#include <string>

class TaveshCfg;

namespace callprobe {

class ProbeCallStats;

// Packs each ".done" of the side's statistics files (those
// reportStatisticsFiles named) and, when the run signed in (store not null),
// offers it to the store's collector, printing the lines above; a problem
// ("" for none) when a file could not be packed.
std::string uploadStatisticsFiles(ProbeCallStats& stats, const std::string& side, TaveshCfg* store);

}  // namespace callprobe

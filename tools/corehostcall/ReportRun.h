#pragma once

// corehostcall --report: alice's script with the problem report at its end,
// and the report's listing.

#include <string>
#include <vector>

namespace corehostcall {

// The report's bare file name in alice's report folder.
constexpr const char* kReportFile = "alice-call.coroner";

// Writes alice's script with the report's steps before its "quit" command
// (startCoroner without upload, its answer, "started" and the next
// "coronerEvent", which names the report or the failure). False, with the
// reason in problem, when the script cannot be read or written or has no
// quit command.
bool writeReportScript(const std::string& aliceScript, const std::string& path,
                       std::string& problem);

// The file of that name under folder (searched through its subfolders), or
// the empty text.
std::string findFile(const std::string& folder, const std::string& name);

// The report's members as `xz --format=lzma -dc FILE | tar -tvf -` lists
// them (one line each); ok when both programs succeeded and listed at least
// one member.
struct ReportListing {
    std::vector<std::string> lines;
    bool ok = false;
    std::string problem;
};
ReportListing listReport(const std::string& path);

}  // namespace corehostcall

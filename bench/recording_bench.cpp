// The recordings list's scan of a folder of 1,000 ".rec" files against plain
// standard counterparts. Goal: at most twice the plain scan.
//  - BM_RecordingsScan: RecordedCallList::reload in the scanning mode lists
//    the folder (the ".dat" files, then the ".rec" files), reads each file
//    as key = value lines into a recording (dates parsed) and, as every scan
//    does, writes it back with its new id through a temporary file that is
//    synced and renamed.
//  - BM_RecordingsRead: what the scan reads, alone: the folder's ".rec"
//    files listed through UniPath::listFiles and each read through
//    RecordedCall::loadMetadata into a new recording (no table, no
//    write-back). Measured against BM_PlainScanRead.
//  - BM_PlainScanRead: readdir, and each ".rec" file read with std::getline,
//    split at " = " into a plain struct of the same eight texts: what a scan
//    reads, without the write-back.
//  - BM_PlainScanReadRewrite: the same, and each struct written back with
//    fprintf to a temporary file that is synced and renamed, the folder
//    synced, as the scan's write-back does.
// The folder lies in $TMPDIR (else /tmp), so the syncs reach that file
// system.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "SyncedRewrite.h"
#include "base/object/UniRef.h"
#include "base/text/UniStrList.h"
#include "datastore/recording/RecordedCall.h"
#include "datastore/recording/RecordedCallList.h"

namespace {

constexpr int kRecordings = 1000;

const std::string& scanFolder() {
    static const std::string path = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/recbench-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        const char* made = mkdtemp(buffer.data());
        std::string folder = made != nullptr ? made : "";
        for (int i = 0; i < kRecordings; ++i) {
            char name[64];
            std::snprintf(name, sizeof(name), "/2024%04d-070809-%03d.rec", i, i % 1000);
            std::ofstream(folder + name, std::ios::binary)
                << "id = " << i << "\r\nname = Weekly meeting " << i
                << "\r\ndescription = notes of the meeting\r\nstart_date = 20240506070809123"
                << "\r\nend_date = 20240506081011456\r\nlocal_party = me@example.com"
                << "\r\nremote_party = bob" << i << "@example.com\r\nremote_endpoint = Phone 2\r\n";
        }
        std::atexit([] { std::filesystem::remove_all(scanFolder()); });
        return folder;
    }();
    return path;
}

struct PlainRecording {
    std::string id, name, description, startDate, endDate, localParty, remoteParty, endpoint;
};

bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = std::char_traits<char>::length(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

void readPlain(const std::string& path, PlainRecording& r) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t at = line.find(" = ");
        if (at == std::string::npos) continue;
        const std::string key = line.substr(0, at);
        std::string value = line.substr(at + 3);
        if (key == "id")
            r.id = std::move(value);
        else if (key == "name")
            r.name = std::move(value);
        else if (key == "description")
            r.description = std::move(value);
        else if (key == "start_date")
            r.startDate = std::move(value);
        else if (key == "end_date")
            r.endDate = std::move(value);
        else if (key == "local_party")
            r.localParty = std::move(value);
        else if (key == "remote_party")
            r.remoteParty = std::move(value);
        else if (key == "remote_endpoint")
            r.endpoint = std::move(value);
    }
}

bool writePlain(const std::string& path, const PlainRecording& r, int id) {
    return rewriteSynced(path, -1, [&](FILE* file) {
        std::fprintf(file,
                     "id = %d\r\nname = %s\r\ndescription = %s\r\nstart_date = %s\r\n"
                     "end_date = %s\r\nlocal_party = %s\r\nremote_party = %s\r\n"
                     "remote_endpoint = %s\r\n",
                     id, r.name.c_str(), r.description.c_str(), r.startDate.c_str(),
                     r.endDate.c_str(), r.localParty.c_str(), r.remoteParty.c_str(),
                     r.endpoint.c_str());
    });
}

// Lists the folder and reads every ".rec" file; with rewrite, writes each
// back. The number of files read.
int plainScan(bool rewrite) {
    const std::string& folder = scanFolder();
    std::vector<std::string> files;
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return 0;
    while (dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        if (entry->d_type != DT_DIR && endsWith(name, ".rec")) files.push_back(folder + "/" + name);
    }
    closedir(dir);
    std::vector<PlainRecording> recordings(files.size());
    const int folderFd = rewrite ? open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
    for (size_t i = 0; i < files.size(); ++i) {
        readPlain(files[i], recordings[i]);
        if (rewrite &&
            (!writePlain(files[i], recordings[i], static_cast<int>(i)) || fsync(folderFd) != 0)) {
            break;
        }
    }
    if (folderFd >= 0) close(folderFd);
    return static_cast<int>(recordings.size());
}

void BM_PlainScanRead(benchmark::State& state) {
    for (auto _ : state) {
        if (plainScan(false) != kRecordings) state.SkipWithError("the plain scan missed files");
    }
    state.SetItemsProcessed(state.iterations() * kRecordings);
}

void BM_PlainScanReadRewrite(benchmark::State& state) {
    for (auto _ : state) {
        if (plainScan(true) != kRecordings) state.SkipWithError("the plain scan missed files");
    }
    state.SetItemsProcessed(state.iterations() * kRecordings);
}

void BM_RecordingsScan(benchmark::State& state) {
    UniRef<RecordedCallList> list = UniRef<RecordedCallList>::adopt(
        new RecordedCallList(nullptr, UniPath(scanFolder().c_str())));
    for (auto _ : state) {
        list->reload(RecordedCallList::MODE_SCAN);
        if (list->getCount() != kRecordings) state.SkipWithError("the scan missed files");
    }
    state.SetItemsProcessed(state.iterations() * kRecordings);
}

bool isNotRec(const UniStrAbstract& name) {
    return !name.endsWith(".rec");
}

void BM_RecordingsRead(benchmark::State& state) {
    const UniPath folder(scanFolder().c_str());
    for (auto _ : state) {
        const UniStrList files = UniPath::listFiles(folder, isNotRec, false);
        int read = 0;
        for (int i = 0; i < files.size(); ++i) {
            UniRef<RecordedCall> recording = UniRef<RecordedCall>::adopt(new RecordedCall());
            recording->setMetadataPath(files.get(i));
            read += recording->loadMetadata() ? 1 : 0;
        }
        if (read != kRecordings) state.SkipWithError("the read missed files");
    }
    state.SetItemsProcessed(state.iterations() * kRecordings);
}

}  // namespace

BENCHMARK(BM_RecordingsRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainScanRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainScanReadRewrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecordingsScan)->Unit(benchmark::kMillisecond);

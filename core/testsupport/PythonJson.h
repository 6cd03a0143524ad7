#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

// JSON texts read by an independent parser: Python's json module, strict
// (no NaN or Infinity, no repeated member name in an object). For each text
// the compact form Python writes back, members in their order and
// separators without blanks, e.g. {"a":1,"b":[true,"x"]}; a text Python
// refuses gives "ERROR " and its reason. Texts must be one line each (the
// core's printer writes them so). One python3 run per call.
extern char** environ;

namespace python_json {

inline const char* checkerScript() {
    return "import json,sys\n"
           "def pairs(items):\n"
           "    seen=set()\n"
           "    for k,_ in items:\n"
           "        if k in seen: raise ValueError('repeated member '+k)\n"
           "        seen.add(k)\n"
           "    return dict(items)\n"
           "def refuse(name): raise ValueError('constant '+name)\n"
           "for line in sys.stdin.read().split('\\n')[:-1]:\n"
           "    try:\n"
           "        value=json.loads(line,object_pairs_hook=pairs,parse_constant=refuse)\n"
           "        print(json.dumps(value,separators=(',',':'),ensure_ascii=False))\n"
           "    except Exception as e:\n"
           "        print('ERROR '+str(e).replace('\\n',' '))\n";
}

// One output per text, in order; empty when python3 could not be run. The
// interpreter is started with posix_spawn: a sanitized test process forks
// slowly.
inline std::vector<std::string> canonical(const std::vector<std::string>& texts) {
    std::vector<std::string> results;
    char folder[] = "/tmp/unijson-XXXXXX";
    if (mkdtemp(folder) == nullptr) return results;
    const std::string base(folder);
    const std::string inputPath = base + "/in", outputPath = base + "/out",
                      scriptPath = base + "/check.py";
    std::string input;
    for (const std::string& text : texts) input += text + "\n";
    bool ready = false;
    if (FILE* file = std::fopen(inputPath.c_str(), "wb")) {
        ready = std::fwrite(input.data(), 1, input.size(), file) == input.size();
        std::fclose(file);
    }
    if (FILE* file = std::fopen(scriptPath.c_str(), "wb")) {
        const std::string script = checkerScript();
        ready = ready && std::fwrite(script.data(), 1, script.size(), file) == script.size();
        std::fclose(file);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::string program = "python3";
    std::vector<char*> argv = {program.data(), const_cast<char*>(scriptPath.c_str()), nullptr};
    pid_t pid = -1;
    int status = -1;
    if (ready && posix_spawnp(&pid, "python3", &actions, nullptr, argv.data(), environ) == 0) {
        waitpid(pid, &status, 0);
    }
    posix_spawn_file_actions_destroy(&actions);
    if (status == 0) {
        std::string output;
        if (FILE* file = std::fopen(outputPath.c_str(), "rb")) {
            char buffer[4096];
            size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) output.append(buffer, n);
            std::fclose(file);
        }
        size_t start = 0;
        for (size_t end; (end = output.find('\n', start)) != std::string::npos; start = end + 1) {
            results.push_back(output.substr(start, end - start));
        }
    }
    unlink(inputPath.c_str());
    unlink(outputPath.c_str());
    unlink(scriptPath.c_str());
    rmdir(folder);
    if (results.size() != texts.size()) results.clear();
    return results;
}

// True when Python reads every text; the refused ones are reported.
inline bool allAccepted(const std::vector<std::string>& texts, std::string* refusals = nullptr) {
    const std::vector<std::string> results = canonical(texts);
    if (results.size() != texts.size()) {
        if (refusals != nullptr) *refusals = "python3 did not run";
        return false;
    }
    bool all = true;
    for (size_t i = 0; i < results.size(); ++i) {
        if (results[i].rfind("ERROR", 0) != 0) continue;
        all = false;
        if (refusals != nullptr) *refusals += texts[i] + ": " + results[i] + "\n";
    }
    return all;
}

inline std::string canonical(const std::string& text) {
    const std::vector<std::string> results = canonical(std::vector<std::string>{text});
    return results.empty() ? std::string("ERROR python3 did not run") : results.front();
}

}  // namespace python_json

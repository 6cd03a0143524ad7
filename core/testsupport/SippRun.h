#pragma once

// SIPp (Debian's sip-tester) as a peer of the tests: one of its built-in
// scenarios ("uac", "uas", ...) runs on loopback until its calls are done,
// and its closing statistics are read back from its -trace_stat file:
// calls that succeeded, failed, and the retransmissions it had to send.

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/ScratchFolder.h"
#include "testsupport/TestFiles.h"

class SippRun {
public:
    struct Statistics {
        long successful = -1;       // SuccessfulCall(C)
        long failed = -1;           // FailedCall(C)
        long retransmissions = -1;  // Retransmissions(C)
    };

    static bool available() { return !findProgram("sipp").empty(); }

    // sipp <scenarioArgs> on 127.0.0.1, its own SIP port (localPort), media
    // port (mediaPort, for -rtp_echo) and statistics file; it ends by itself
    // after its calls (-m) or after timeoutSeconds.
    bool start(const std::vector<std::string>& scenarioArgs, int localPort, int mediaPort,
               int timeoutSeconds) {
        if (!folder_.valid()) return false;
        std::vector<std::string> args{"sipp"};
        args.insert(args.end(), scenarioArgs.begin(), scenarioArgs.end());
        for (const std::string& extra :
             {std::string("-i"), std::string("127.0.0.1"), std::string("-p"),
              std::to_string(localPort), std::string("-mp"), std::to_string(mediaPort),
              std::string("-trace_stat"), std::string("-stf"), statisticsPath(),
              std::string("-trace_err"), std::string("-error_file"), folder_ / "errors.log",
              std::string("-nostdin"), std::string("-timeout"),
              std::to_string(timeoutSeconds) + "s", std::string("-timeout_error")}) {
            args.push_back(extra);
        }
        return process_.start(args, folder_ / "sipp.log");
    }

    // Its exit code (0: every call succeeded), or -1 when it had to be stopped.
    int wait(int timeoutMs) { return process_.wait(timeoutMs); }
    void stop() { process_.stop(); }

    // The last line of the statistics file, by column name.
    Statistics statistics() const {
        Statistics result;
        std::ifstream in(statisticsPath());
        std::string header;
        std::string line;
        std::string last;
        std::getline(in, header);
        while (std::getline(in, line)) {
            if (!line.empty()) last = line;
        }
        const std::vector<std::string> names = split(header);
        const std::vector<std::string> values = split(last);
        for (size_t i = 0; i < names.size() && i < values.size(); ++i) {
            const long value = std::strtol(values[i].c_str(), nullptr, 10);
            if (names[i] == "SuccessfulCall(C)") result.successful = value;
            if (names[i] == "FailedCall(C)") result.failed = value;
            if (names[i] == "Retransmissions(C)") result.retransmissions = value;
        }
        return result;
    }

    // Its screen and its error log, for a failure's message.
    std::string log() const {
        return test_files::readFile(folder_ / "sipp.log") + "\n--- sipp errors ---\n" +
               test_files::readFile(folder_ / "errors.log");
    }

private:
    std::string statisticsPath() const { return folder_ / "statistics.csv"; }

    static std::vector<std::string> split(const std::string& line) {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        std::string field;
        while (std::getline(stream, field, ';')) fields.push_back(field);
        return fields;
    }

    ScratchFolder folder_;
    ChildProcess process_;
};

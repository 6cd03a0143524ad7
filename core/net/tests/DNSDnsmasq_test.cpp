// Decodes the replies of a real DNS server, dnsmasq on 127.0.0.1, and compares
// them with what dig prints for the same questions.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DNSTestSupport.h"
#include "net/dns/DNSResponse.h"
#include "net/dnsclient/DNSRequest.h"
#include "testsupport/DnsmasqServer.h"
#include "testsupport/ScratchFolder.h"

namespace {

constexpr int kReplyWaitMs = 2000;

// Runs a program (no shell) and returns what it wrote to its standard output.
std::string runAndCapture(std::vector<std::string> args) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return "";
    std::vector<char*> argv = argvOf(args);
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(pipeFds[1], STDOUT_FILENO);
        close(pipeFds[0]);
        close(pipeFds[1]);
        execv(argv[0], argv.data());
        _exit(127);
    }
    close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0)
        output.append(buffer, static_cast<size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    if (pid > 0) waitpid(pid, &status, 0);
    return output;
}

int nextId() {
    static int id = 0x2000;
    return ++id;
}

const char* const kConfig =
    "local-ttl=3000\n"  // a TTL other than 0 to compare
    "host-record=host.test,10.0.0.5,fd00::5\n"
    "host-record=multi.test,192.0.2.1\n"
    "host-record=multi.test,192.0.2.2\n"
    "cname=alias.test,host.test\n"
    "cname=chain.test,alias.test\n"
    "srv-host=_sip._udp.example.test,host.test,5060,10,20\n"
    "srv-host=_sip._udp.example.test,backup.test,5062,20,30\n"
    "srv-host=_sips._tcp.example.test,host.test,5061,0,0\n"
    "naptr-record=example.test,10,20,S,SIP+D2U,,_sip._udp.example.test\n"
    "naptr-record=example.test,20,30,S,SIPS+D2T,,_sips._tcp.example.test\n"
    "naptr-record=regexp.test,100,10,U,E2U+sip,!^.*$!sip:info@example.test!,\n"
    "address=/addr.test/192.0.2.7\n";

// dig's answer and additional lines with single blanks, and its status word.
struct DigReply {
    std::string status;
    std::vector<std::string> records;
};

DigReply dig(const std::string& program, int port, const std::string& name,
             const std::string& type) {
    const std::string output = runAndCapture(
        {program, "@127.0.0.1", "-p", std::to_string(port), "+noall", "+comments", "+answer",
         "+additional", "+noedns", "+nocookie", "+time=2", "+tries=2", name, type});
    DigReply reply;
    std::stringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t status = line.find("status: ");
        if (status != std::string::npos) {
            reply.status = line.substr(status + 8, line.find(',', status) - status - 8);
            continue;
        }
        if (line.empty() || line[0] == ';') continue;
        std::stringstream words(line);
        std::string word;
        std::string joined;
        while (words >> word) joined += (joined.empty() ? "" : " ") + word;
        reply.records.push_back(joined);
    }
    std::sort(reply.records.begin(), reply.records.end());
    return reply;
}

const char* statusWord(int rcode) {
    static const char* const kWords[] = {"NOERROR",  "FORMERR", "SERVFAIL",
                                         "NXDOMAIN", "NOTIMP",  "REFUSED"};
    return rcode >= 0 && rcode < 6 ? kWords[rcode] : "?";
}

TEST(DNSDnsmasq, RepliesDecodeToTheRecordsDigPrints) {
    const std::string dnsmasq = findProgram("dnsmasq");
    if (dnsmasq.empty()) GTEST_SKIP() << "dnsmasq is not installed (Debian package dnsmasq-base)";
    const std::string digProgram = findProgram("dig");
    ASSERT_FALSE(digProgram.empty()) << "dig is missing (Debian package bind9-dnsutils)";

    ScratchFolder folder;
    ASSERT_TRUE(folder.valid());
    Dnsmasq server(dnsmasq, folder, kConfig);
    ASSERT_TRUE(server.start()) << "dnsmasq did not start; see " << server.logFile();

    struct Question {
        const char* name;
        int type;
        const char* typeName;
        int minRecords;
    } questions[] = {
        {"host.test", 1, "A", 1},
        {"host.test", 28, "AAAA", 1},
        {"multi.test", 1, "A", 2},
        {"alias.test", 1, "A", 2},  // CNAME and A, the A's owner compressed
        {"chain.test", 1, "A", 3},  // two CNAMEs
        {"addr.test", 1, "A", 1},
        {"_sip._udp.example.test", 33, "SRV", 4},  // with the targets' addresses
        {"_sips._tcp.example.test", 33, "SRV", 1},
        {"example.test", 35, "NAPTR", 2},
        {"regexp.test", 35, "NAPTR", 1},
        {"nothere.test", 1, "A", 0},
    };
    UdpAsker asker;
    for (const Question& q : questions) {
        SCOPED_TRACE(std::string(q.name) + " " + q.typeName);
        const int id = nextId();
        const std::vector<uint8_t> query = encodeQuery(q.name, q.type, id);
        ASSERT_FALSE(query.empty());
        const std::vector<uint8_t> reply =
            asker.ask(server.port(), query.data(), static_cast<int>(query.size()), kReplyWaitMs);
        ASSERT_GE(reply.size(), 12u);

        DNSResponse* response = new DNSResponse();
        const int used = response->decode(reply.data(), static_cast<int>(reply.size()));
        EXPECT_EQ(used, static_cast<int>(reply.size()));
        EXPECT_EQ(response->getId(), id);
        ASSERT_EQ(response->getQuestionCount(), 1);
        EXPECT_STREQ(response->getQuestion(0)->c_str(), q.name);
        EXPECT_EQ(response->getQuestion(0)->getType(), q.type);
        std::vector<std::string> ours;
        for (int i = 0; i < response->getAnswerCount(); ++i)
            ours.push_back(digLine(*response->getAnswer(i)));
        for (int i = 0; i < response->getAdditionalCount(); ++i) {
            ours.push_back(digLine(*response->getAdditional(i)));
        }
        std::sort(ours.begin(), ours.end());
        const int rcode = response->getResponseCode();
        response->release();

        const DigReply expected = dig(digProgram, server.port(), q.name, q.typeName);
        EXPECT_EQ(statusWord(rcode), expected.status);
        EXPECT_EQ(ours, expected.records);
        EXPECT_GE(static_cast<int>(ours.size()), q.minRecords);
    }
    server.stop();
}

}  // namespace

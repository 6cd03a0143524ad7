// callprobe's endpoint start: a SIP port it chose itself may be taken by
// another process before the endpoint binds it (tests run side by side);
// the endpoint then moves to another free port. A port the user gave is
// never replaced.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "ProbeSide.h"

namespace callprobe_side_test {

// A UDP socket holding 127.0.0.1:port for the test, as another process would.
class HeldUdpPort {
public:
    explicit HeldUdpPort(int port) : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        local.sin_port = htons(static_cast<uint16_t>(port));
        held_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) == 0;
    }
    ~HeldUdpPort() {
        if (fd_ >= 0) close(fd_);
    }
    HeldUdpPort(const HeldUdpPort&) = delete;
    HeldUdpPort& operator=(const HeldUdpPort&) = delete;
    bool held() const { return held_; }

private:
    int fd_;
    bool held_ = false;
};

callprobe::ProbeSide::Options audioOnly(int port) {
    callprobe::ProbeSide::Options options;
    options.sipPort = port;
    options.videoBitRate = 0;
    return options;
}

TEST(CallprobeSide, AChosenPortTakenBeforeTheStartIsReplacedAGivenOneIsNot) {
    std::unique_ptr<callprobe::ProbeSide> side;
    std::unique_ptr<HeldUdpPort> taken;
    int chosen = 0;
    for (int attempt = 0; attempt < 10 && (taken == nullptr || !taken->held()); ++attempt) {
        side = std::make_unique<callprobe::ProbeSide>(audioOnly(0));
        chosen = side->sipPort();
        ASSERT_GT(chosen, 0);
        taken = std::make_unique<HeldUdpPort>(chosen);
    }
    ASSERT_TRUE(taken->held()) << "no chosen port could be taken by the test";

    ASSERT_EQ(side->start(), 0);
    EXPECT_NE(side->sipPort(), chosen);
    EXPECT_NE(side->uri().find(":" + std::to_string(side->sipPort())), std::string::npos)
        << side->uri();
    // The endpoint holds its new port.
    EXPECT_FALSE(HeldUdpPort(side->sipPort()).held());
    side->stop();

    callprobe::ProbeSide given(audioOnly(chosen));
    EXPECT_NE(given.start(), 0);
    EXPECT_EQ(given.sipPort(), chosen);
}

}  // namespace callprobe_side_test

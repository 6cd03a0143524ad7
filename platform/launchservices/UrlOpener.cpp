#include "platform/launchservices/UrlOpener.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>
#include <string>

#include "base/logging/UniLogger.h"

namespace {

// The opener's full path from PATH (then the system folders); empty when
// it is not installed.
std::string openerPath() {
    const char* variable = getenv("PATH");
    std::string folders = variable != nullptr ? variable : "";
    folders += ":/usr/local/bin:/usr/bin:/bin";
    std::stringstream list(folders);
    std::string folder;
    while (std::getline(list, folder, ':')) {
        if (folder.empty()) continue;
        const std::string candidate = folder + "/" + UrlOpener::OPENER_PROGRAM;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return "";
}

class XdgUrlOpener : public UrlOpener {
public:
    bool openUrl(const UniStr& url) override {
        UniLogger* logger = UniLogger::getLogger("LaunchServices");
        const std::string program = openerPath();
        if (program.empty()) {
            logger->error("No %s to open a URL with", OPENER_PROGRAM);
            return false;
        }
        // Everything the children need is made before the fork: between fork
        // and exec only async-signal-safe calls are made.
        std::string argument(url.c_str(), static_cast<size_t>(url.length()));
        char* argv[] = {const_cast<char*>(program.c_str()), argument.data(), nullptr};
        const pid_t child = fork();
        if (child < 0) {
            logger->error("Cannot start %s: errno %d", program.c_str(), errno);
            return false;
        }
        if (child == 0) {
            // The child starts the opener as its own child and leaves at
            // once, so the opener is nobody's zombie.
            setsid();
            if (fork() != 0) _exit(0);
            const int null = open("/dev/null", O_RDWR);
            if (null >= 0) {
                dup2(null, 0);
                dup2(null, 1);
                dup2(null, 2);
                if (null > 2) close(null);
            }
            execv(argv[0], argv);
            _exit(127);
        }
        int status = 0;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        return true;
    }
};

}  // namespace

UrlOpener& UrlOpener::system() {
    static XdgUrlOpener opener;
    return opener;
}

/*
 * Brings up a private D-Bus session bus with a secrets daemon on it and stores items there through
 * secret-tool. start() runs the bus, waits until its socket answers, points
 * DBUS_SESSION_BUS_ADDRESS at it and only then starts the keyring daemon, because nothing else
 * tells the daemon which bus to join. store() needs a successful start() and retries until the
 * daemon serves requests. The destructor stops the daemon before its bus and puts the variable
 * back.
 */
#include "ProbeKeyring.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace bridgeprobe {

namespace {

// An unset PATH falls back to the two usual folders, and empty entries in it are skipped.
bool programOnPath(const char* program) {
    const char* path = getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// Connecting proves more than the socket file's existence, since the file appears at bind, before
// the bus listens. The copy leaves the last byte of the zeroed sun_path as terminator, so the path
// has to fit in the rest.
bool busSocketAnswers(const std::string& path) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
    const bool answers =
        connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return answers;
}

template <class Done>
bool pollFor(Done done, int ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is tested before the clock, so it runs at least once, and a slow test can
    // overrun the limit.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool writePrivateFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Closing flushes the stream, so the check after it also catches a write that failed late, as
    // on a full disk.
    out.close();
    return out.good() && chmod(path.c_str(), 0600) == 0;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::string ProbeKeyring::missing() {
    for (const char* program : {"dbus-daemon", "gnome-keyring-daemon", "secret-tool", "sh"}) {
        if (!programOnPath(program)) return std::string(program) + " is not installed";
    }
    return std::string();
}

ProbeKeyring::~ProbeKeyring() {
    keyring_.stop();
    bus_.stop();
    // An empty address_ means start() never touched the variable, so there is nothing to restore.
    // hadAddress_ tells a variable that was unset from one that was set but empty.
    if (address_.empty()) return;
    if (hadAddress_) {
        setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress_.c_str(), 1);
    } else {
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
}

bool ProbeKeyring::start(std::string* why) {
    auto fail = [&](const std::string& text) {
        if (why != nullptr) *why = text;
        return false;
    };
    // The empty suffix makes folder_ itself and must come first, as mkdir creates one level at a
    // time. Folders left from before are accepted.
    for (const char* kind : {"", "/home", "/runtime", "/data", "/config"}) {
        if (mkdir((folder_ + kind).c_str(), 0700) != 0 && errno != EEXIST)
            return fail("cannot make " + folder_ + kind);
    }
    const std::string socket = folder_ + "/bus";
    const std::string config = folder_ + "/session.conf";
    if (!writePrivateFile(
            config,
            "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
            "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
            "<busconfig><type>session</type><listen>unix:path=" +
                socket +
                "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                "<allow own=\"*\"/></policy></busconfig>\n"))
        return fail("cannot write " + config);
    if (!bus_.start({"dbus-daemon", "--nofork", "--nopidfile", "--config-file=" + config}, {},
                    folder_ + "/dbus.log"))
        return fail("dbus-daemon did not start");
    // The wait also ends when the daemon dies, so a bad start is reported at once and not after 10
    // s; the second running() test tells the two outcomes apart.
    if (!pollFor([&] { return !bus_.running() || busSocketAnswers(socket); }, 10000) ||
        !bus_.running())
        return fail("the private bus did not answer: " + readText(folder_ + "/dbus.log"));
    // The old value is saved before it is overwritten, and only once the bus answers, so an
    // earlier failure leaves the environment alone.
    const char* saved = getenv("DBUS_SESSION_BUS_ADDRESS");
    hadAddress_ = saved != nullptr;
    savedAddress_ = saved != nullptr ? saved : "";
    address_ = "unix:path=" + socket;
    setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);

    // The daemon reads the new login keyring's password on standard input.
    const std::string unlock = folder_ + "/unlock.txt";
    if (!writePrivateFile(unlock, "probe-keyring-unlock")) return fail("cannot write " + unlock);
    // exec replaces the shell with the daemon, so stopping the child stops the daemon itself. The
    // path arrives as $0, which spares it any quoting.
    if (!keyring_.start(
            {"sh", "-c",
             "exec gnome-keyring-daemon --foreground --unlock --components=secrets "
             "< \"$0\"",
             unlock},
            {"HOME=" + folder_ + "/home", "XDG_RUNTIME_DIR=" + folder_ + "/runtime",
             "XDG_DATA_HOME=" + folder_ + "/data", "XDG_CONFIG_HOME=" + folder_ + "/config"},
            folder_ + "/keyring.log"))
        return fail("gnome-keyring-daemon did not start");
    return true;
}

// The first of args becomes $0 in the script and the rest $1 onward. A result of -1 covers a tool
// that could not be started.
int ProbeKeyring::runShell(const std::string& script, const std::vector<std::string>& args,
                           const std::string& output, int waitMs) {
    std::vector<std::string> argv{"sh", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    testbed::ChildRun tool;
    if (!tool.start(argv, {}, output)) return -1;
    return tool.wait(waitMs);
}

bool ProbeKeyring::store(const std::string& label, const std::string& service,
                         const std::string& account, const std::string& password) {
    const std::string input = folder_ + "/store-" + std::to_string(++runs_) + ".in";
    if (!writePrivateFile(input, password)) return false;
    const std::string output = folder_ + "/store-" + std::to_string(runs_) + ".out";
    // Until the daemon owns its name, secret-tool finds no service.
    const bool stored = pollFor(
        [&] {
            // Returning true here only ends the retries when the daemon has died; the final
            // running() test turns that into a failure.
            if (!keyring_.running()) return true;
            return runShell(
                       "exec secret-tool store --label=\"$1\" service \"$2\" account "
                       "\"$3\" < \"$0\"",
                       {input, label, service, account}, output, 10000) == 0;
        },
        15000);
    // Removed only after the last try, because each try reads the password from this file again.
    unlink(input.c_str());
    return stored && keyring_.running();
}

}  // namespace bridgeprobe

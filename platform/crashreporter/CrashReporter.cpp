/*
 * Writes a text report from inside a signal handler and then lets the process die by the same
 * signal. start() does in advance what a handler must not do: it makes the folder, maps the
 * alternate stack, loads the unwinder and copies the texts into fixed arrays. fatalSignal() works
 * from those arrays, building its text in SafeText buffers on the stack and sending it out through
 * writeAll(). stop() puts back the handlers that start() saved, and start() calls it before saving
 * again.
 */
#include "platform/crashreporter/CrashReporter.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

// The position here is also the index into gPrevious, so start() and stop() must both walk this
// array.
const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS};
constexpr int kSignalCount = sizeof(kFatalSignals) / sizeof(kFatalSignals[0]);
// Room for the handler's own frames besides backtrace's: the report of a
// stack overflow runs entirely on this stack.
constexpr size_t kAltStackSize = 64 * 1024;

// What the handler reads: written by start() before the handler is
// installed, never while it may run.
char gFolder[PATH_MAX];
// Holds the 32 digits of an identifier and the terminating NUL with room to spare.
char gIdentifier[64];
bool gStarted = false;
// Meaningful only while gStarted is true.
struct sigaction gPrevious[kSignalCount];
// Mapped by the first start() and reused by later ones.
void* gAltStack = nullptr;

// Returns literals because strsignal() is not async-signal-safe.
const char* signalName(int sig) {
    switch (sig) {
        case SIGSEGV:
            return "SIGSEGV";
        case SIGBUS:
            return "SIGBUS";
        case SIGILL:
            return "SIGILL";
        case SIGFPE:
            return "SIGFPE";
        case SIGABRT:
            return "SIGABRT";
        case SIGTRAP:
            return "SIGTRAP";
        case SIGSYS:
            return "SIGSYS";
        default:
            return "signal";
    }
}

// --- async-signal-safe text --------------------------------------------------
// A fixed buffer filled by appends that stop at its end.
struct SafeText {
    char data[PATH_MAX + 256];
    size_t length = 0;
    // The + 1 keeps a byte for the NUL, so data stays terminated however much is appended; what
    // does not fit is dropped.
    void append(const char* text) {
        while (*text != '\0' && length + 1 < sizeof(data)) data[length++] = *text++;
        data[length] = '\0';
    }
    // Digits come out lowest first and are then reversed: 26 in base 16 gives 'a', then '1', and
    // is appended as "1a". The do-while makes 0 print as "0". 32 digits hold any 64-bit value in
    // base 4 or above.
    void appendUnsigned(unsigned long value, unsigned base = 10) {
        char digits[32];
        int count = 0;
        do {
            const unsigned digit = static_cast<unsigned>(value % base);
            digits[count++] = static_cast<char>(digit < 10 ? '0' + digit : 'a' + digit - 10);
            value /= base;
        } while (value != 0 && count < 32);
        char reversed[33];
        for (int i = 0; i < count; ++i) reversed[i] = digits[count - 1 - i];
        reversed[count] = '\0';
        append(reversed);
    }
};

// write() may take only part of the data or be interrupted, hence the loop. Other errors end it
// quietly, as the handler has nowhere to report them.
void writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        data += written;
        length -= static_cast<size_t>(written);
    }
}

void writeReport(int sig, const siginfo_t* info) {
    struct timespec now = {};
    clock_gettime(CLOCK_REALTIME, &now);
    SafeText path;
    path.append(gFolder);
    path.append("/");
    path.append(CrashReporter::FILE_PREFIX);
    path.appendUnsigned(static_cast<unsigned long>(now.tv_sec));
    path.append("-");
    path.appendUnsigned(static_cast<unsigned long>(getpid()));
    path.append("-");
    path.appendUnsigned(static_cast<unsigned long>(sig));
    path.append(".txt");
    // O_EXCL makes open() fail on a name that already exists, a link included; the report is then
    // given up and nothing is overwritten.
    const int fd = open(path.data, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;

    SafeText head;
    head.append("identifier ");
    head.append(gIdentifier);
    head.append("\nsignal ");
    head.appendUnsigned(static_cast<unsigned long>(sig));
    head.append(" ");
    head.append(signalName(sig));
    head.append("\npid ");
    head.appendUnsigned(static_cast<unsigned long>(getpid()));
    head.append("\ntime ");
    head.appendUnsigned(static_cast<unsigned long>(now.tv_sec));
    // For a fault the kernel fills si_addr in these signals. For SIGABRT the same memory holds
    // other data, such as the sender's pid, so no address is printed.
    if (info != nullptr && (sig == SIGSEGV || sig == SIGBUS || sig == SIGILL || sig == SIGFPE)) {
        head.append("\naddress 0x");
        head.appendUnsigned(reinterpret_cast<unsigned long>(info->si_addr), 16);
    }
    head.append("\nbacktrace\n");
    // The heading goes out before the stack is walked, so it is already in the file if unwinding a
    // damaged stack faults again.
    writeAll(fd, head.data, head.length);
    void* frames[CrashReporter::MAX_FRAMES];
    const int count = backtrace(frames, CrashReporter::MAX_FRAMES);
    // Writes straight to the descriptor, whereas backtrace_symbols() would call malloc(), whose
    // state may be what broke.
    backtrace_symbols_fd(frames, count, fd);
    close(fd);
}

void fatalSignal(int sig, siginfo_t* info, void* /*context*/) {
    // One report per process: a fault inside the report goes straight to the
    // default action.
    static volatile sig_atomic_t reporting = 0;
    if (reporting == 0) {
        reporting = 1;
        writeReport(sig, info);
    }
    // The signal is blocked while its own handler runs, so raise() leaves it pending. It strikes
    // when the handler returns, and by then the default action is in place and ends the process.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(sig, &fallback, nullptr);
    raise(sig);
}

bool makePrivateFolder(const std::string& folder, std::string* error) {
    // Each missing level is made 0700; the last one must be ours, a real
    // folder, and private.
    for (size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        // For "/a/b" the levels are "/a" and then, with slash at npos, the whole "/a/b". The
        // search starts at 1 so that the leading slash does not yield an empty level.
        const std::string level = folder.substr(0, slash);
        if (mkdir(level.c_str(), 0700) != 0 && errno != EEXIST) {
            if (error) *error = "cannot make " + level + ": " + std::strerror(errno);
            return false;
        }
        if (slash == std::string::npos) break;
    }
    struct stat info = {};
    // lstat() looks at a link itself, so a link in the folder's place is refused even if it leads
    // to a folder.
    if (lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != getuid()) {
        if (error) *error = folder + " is not a folder of this user";
        return false;
    }
    // Mode 0755 leaves 055 under the mask and is tightened to 0700; a folder that is already 0700
    // leaves 0 and is not touched.
    if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
        if (error) *error = "cannot make " + folder + " private";
        return false;
    }
    return true;
}

}  // namespace

std::string CrashReporter::defaultFolder(const std::string& appName) {
    const char* state = std::getenv("XDG_STATE_HOME");
    std::string base;
    // A relative value is passed over, as the XDG rules ask, and so is an empty one, whose first
    // character is the NUL.
    if (state != nullptr && state[0] == '/') {
        base = state;
    } else {
        const char* home = std::getenv("HOME");
        base = std::string(home != nullptr ? home : "") + "/.local/state";
    }
    return base + "/" + appName + "/" + FOLDER_NAME;
}

bool CrashReporter::validIdentifier(const std::string& identifier) {
    if (identifier.size() != 32) return false;
    for (const char c : identifier) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// Each failure returns before stop() is reached, so an earlier successful start stays in force
// with its folder and identifier.
bool CrashReporter::start(const std::string& folder, const std::string& identifier,
                          std::string* error) {
    // The 64 bytes held back leave room for the file name that writeReport() adds, which keeps the
    // full path below PATH_MAX.
    if (folder.empty() || folder[0] != '/' || folder.size() >= sizeof(gFolder) - 64) {
        if (error) *error = "the reports folder must be an absolute path of reasonable length";
        return false;
    }
    if (!makePrivateFolder(folder, error)) return false;
    if (gAltStack == nullptr) {
        void* stack = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE,
                           MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (stack == MAP_FAILED) {
            if (error) *error = "no memory for the alternate signal stack";
            return false;
        }
        gAltStack = stack;
    }
    stack_t alt = {};
    alt.ss_sp = gAltStack;
    alt.ss_size = kAltStackSize;
    if (sigaltstack(&alt, nullptr) != 0) {
        if (error) *error = std::string("sigaltstack: ") + std::strerror(errno);
        return false;
    }
    // backtrace loads its unwinder on first use, which allocates: done here,
    // not in the handler.
    void* frames[2];
    backtrace(frames, 2);

    // Takes the handler out while the arrays it reads are rewritten. Without this a second start
    // would also save fatalSignal() itself in gPrevious, and stop() could never bring the original
    // handlers back.
    stop();
    std::memset(gFolder, 0, sizeof(gFolder));
    std::memcpy(gFolder, folder.data(), folder.size());
    // An unusable identifier does not fail the start; the default takes its place. The conditional
    // yields a temporary string, which the const reference keeps alive to the end of the function.
    const std::string& id = validIdentifier(identifier) ? identifier : DEFAULT_IDENTIFIER;
    // Clearing first supplies the terminating NUL, as the copy below brings none.
    std::memset(gIdentifier, 0, sizeof(gIdentifier));
    std::memcpy(gIdentifier, id.data(), id.size());

    struct sigaction action = {};
    action.sa_sigaction = fatalSignal;
    // SA_SIGINFO selects the three-argument handler that receives the fault address. Without
    // SA_ONSTACK a stack overflow would leave the handler no stack to run on.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) sigaction(kFatalSignals[i], &action, &gPrevious[i]);
    gStarted = true;
    return true;
}

void CrashReporter::stop() {
    // A second stop() does nothing, so handlers installed by others since the first one are not
    // overwritten.
    if (!gStarted) return;
    for (int i = 0; i < kSignalCount; ++i) sigaction(kFatalSignals[i], &gPrevious[i], nullptr);
    gStarted = false;
}

bool CrashReporter::started() {
    return gStarted;
}

std::string CrashReporter::folder() {
    return gStarted ? std::string(gFolder) : std::string();
}

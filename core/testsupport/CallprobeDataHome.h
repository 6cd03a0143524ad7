#pragma once

#include <string>

#include "testsupport/LoopbackTestSupport.h"
#include "testsupport/ScratchFolder.h"

// callprobe keeps its calls log in its data folder, by default under the
// home of whoever runs it ($XDG_DATA_HOME/callprobe, else
// ~/.local/share/callprobe), and nearly every mode opens it. Tests run it with
// XDG_DATA_HOME set to a scratch folder of the test process, so that a test
// run leaves no calls (nor an empty "log.db") in the user's home.
namespace callprobe_test {

// The scratch data home of this test process: made at first use, removed
// with everything in it when the process ends.
inline const std::string& dataHome() {
    static const ScratchFolder folder;
    return folder.path();
}

// "XDG_DATA_HOME=<folder>", an operand of env(1) before the program.
inline std::string dataHomeAssignment() {
    return "XDG_DATA_HOME=" + dataHome();
}

// The same assignment for the start of a shell command line, quoted, with the
// space that follows it.
inline std::string shellDataHome() {
    return "XDG_DATA_HOME='" + dataHome() + "' ";
}

// callprobe run by the shell with args, its output and error output
// together, *status its exit status; the variables in environment
// ("NAME=value ...", each followed by a space) go to its environment. "" and
// -1 where the tests were built without the program (UNI_CALLPROBE_PATH).
inline std::string runCallprobe(const std::string& args, int* status,
                                const std::string& environment = "") {
#ifdef UNI_CALLPROBE_PATH
    return loopback_test::runCommand(
        shellDataHome() + environment + UNI_CALLPROBE_PATH " " + args + " 2>&1", status);
#else
    (void)args;
    (void)environment;
    *status = -1;
    return "";
#endif
}

}  // namespace callprobe_test

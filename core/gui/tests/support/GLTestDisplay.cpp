#include "support/GLTestDisplay.h"

#include <dlfcn.h>
#include <link.h>

#include <cstring>
#include <string>
#include <vector>

// Mesa's software driver and the LLVM it compiles with keep a few blocks for
// the life of the process, and unload when the last display closes, so that
// the leak checker sees them from an unknown module. The suites keep those
// libraries loaded so that the reports name them, and these suppressions
// take leaks inside them (and only there) off the list.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libLLVM\nleak:_dri.so\nleak:libGLX_mesa\nleak:libgallium\n";
}

void GLTestDisplay::pinDriverLibraries() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](struct dl_phdr_info* info, size_t, void* data) {
            const char* name = info->dlpi_name;
            if (name != nullptr &&
                (strstr(name, "_dri.so") != nullptr || strstr(name, "libLLVM") != nullptr ||
                 strstr(name, "libgallium") != nullptr)) {
                static_cast<std::vector<std::string>*>(data)->push_back(name);
            }
            return 0;
        },
        &names);
    for (const std::string& name : names)
        dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

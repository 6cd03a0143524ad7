// The core's screen grabber on the live presentation's X display opens a
// D-Bus connection whose buffer libdbus frees only at its own shutdown,
// which nothing calls; leaks inside libdbus alone are taken off the report.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

// The xcb platform's D-Bus connection (the accessibility bridge and the
// platform theme) keeps a buffer that libdbus frees only at its own
// shutdown, which Qt does not call; leaks inside libdbus alone are taken off
// the report.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libdbus-1.so\n";
}

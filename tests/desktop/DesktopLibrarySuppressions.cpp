// Linked into the desktop tests and handed to the programs they start. LeakSanitizer sees only what
// was built with it: the font configuration cache, the JavaScript engine and the bus library keep
// memory for the life of the process, and the sanitizer's fast unwinder cannot follow their frames
// back to a caller. Our own code stays checked: every pattern names one of those libraries.
// Read by the sanitizer at start-up; inert in other builds.

extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n"
           "leak:libjavascriptcoregtk-4.1.so\n"
           "leak:libdbus-1.so\n";
}

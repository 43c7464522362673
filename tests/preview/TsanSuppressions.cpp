// ThreadSanitizer only sees what was built with it. The sound server's client library hands memory
// between its own threads through atomics of its own making, which the sanitizer cannot see, so it
// reports races inside that library that are not there. Our own code stays fully checked: these
// patterns name only the client library's modules. Read by ThreadSanitizer at start-up; inert in
// other builds.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libpulsecommon\n"
           "race:libpulse.so\n";
}

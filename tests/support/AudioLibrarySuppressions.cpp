// Linked into every test that plays through the preview's audio output. The sanitizers only see
// what was built with them; two findings in the audio libraries beneath the engine are not ours to
// fix. Our own code stays fully checked: every pattern names one of those libraries' modules. Read
// by the sanitizers at start-up; inert in other builds.

// ThreadSanitizer: the sound server's client library hands memory between its own threads through
// atomics of its own making, which the sanitizer cannot see, so it reports races inside that
// library that are not there.
extern "C" const char* __tsan_default_suppressions()
{
    return "race:libpulsecommon\n"
           "race:libpulse.so\n";
}

// LeakSanitizer: the audio I/O library keeps a few kilobytes of buffers (and the client library
// some strings) of every output stream after the stream is closed.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:librtaudio.so\n"
           "leak:libpulse.so\n"
           "leak:libpulsecommon\n";
}

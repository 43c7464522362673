// LeakSanitizer, for the audio fuzz target: libsndfile, refusing a damaged Ogg Vorbis stream, leaves
// the codec set-up libvorbis allocated for it behind (sf_open_fd -> vorbis_info_init; our code holds
// no handle it could free). The audio tests suppress the same. The pattern names that one libvorbis
// function, which nothing of ours calls, so any leak of our own is still reported.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:vorbis_info_init\n";
}

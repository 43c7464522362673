// Under AddressSanitizer: libsndfile's Ogg reader leaves libvorbis's codec set-up behind when it
// refuses a damaged stream. That leak is in the library, not in our readers, so the leak checker
// is told to ignore it (the symbol is only consulted in sanitizer builds).
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:vorbis_info_init\n";
}

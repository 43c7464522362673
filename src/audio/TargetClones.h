#pragma once

// Vector kernels are built for several instruction sets, and the best one the processor offers is
// chosen when the program is loaded; the default one runs on any x86-64. ThreadSanitizer instruments
// the choosing code, which runs before the sanitizer is set up and would crash, so its builds keep the
// default kernels only.
#if defined(__SANITIZE_THREAD__)
#define QUORVALE_TARGET_CLONES
#else
#define QUORVALE_TARGET_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#endif

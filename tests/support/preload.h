#pragma once
// Whether this build can run a child process with a library preloaded
// (LD_PRELOAD: libfaketime, to step that child's wall clock alone).
//
// Under AddressSanitizer it cannot: the sanitizer's runtime must be the
// first library in the process, and a preloaded one comes before it, so the
// child ends at its start ("ASan runtime does not come first in initial
// library list") before it runs any test. A test that needs the preload
// skips in such a build with the text below.

// Why a preloaded library cannot be tested in this build, or null.
inline const char *preloadUntestable()
{
#if defined(__SANITIZE_ADDRESS__)
    return "AddressSanitizer's runtime must be the first library of a process; a preloaded one would come "
           "before it";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return "AddressSanitizer's runtime must be the first library of a process; a preloaded one would come "
           "before it";
#endif
#endif
    return nullptr;
}

#pragma once
// Included by one source of a test program whose leaks LeakSanitizer must
// judge by whole stacks: under AddressSanitizer the program records every
// allocation's whole stack, not what the fast unwinder finds. Third-party
// libraries built without frame pointers (libcrypto, Qt's raster engine)
// stop the fast unwinder in their own frames, and then no suppression of
// tests/sanitizers/lsan.supp, which names the frames below, can match.
// ASAN_OPTIONS given to the process still hold over this default.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTROW_WHOLE_STACKS 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(KESTROW_WHOLE_STACKS)
extern "C" __attribute__((used)) const char *__asan_default_options()
{
    return "fast_unwind_on_malloc=0";
}
#endif

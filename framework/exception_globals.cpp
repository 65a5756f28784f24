// Per-thread exception state for the statically linked C++ runtime.
//
// The runtime keeps its per-thread exception record in a thread-local variable of the
// general-dynamic model, whose accessor lives in the dynamic loader. Linking it would make the
// plug-in depend on the loader library as well as on libc and libm. These two functions replace
// the runtime's own (the archive member that defines them is then never linked) with an
// initial-exec thread-local record: two or three words of the static TLS space that the C library
// reserves for libraries loaded at run time. The record's layout is the one of the Itanium C++ ABI.
#include <cstddef>

namespace {

struct ExceptionGlobals {
    void* caughtExceptions;
    unsigned int uncaughtExceptions;
#if defined(__arm__) && !defined(__aarch64__)
    void* propagatingExceptions; // ARM EHABI keeps a third field
#endif
};

__thread ExceptionGlobals globals __attribute__((tls_model("initial-exec")));

} // namespace

namespace __cxxabiv1 {
extern "C" __attribute__((visibility("hidden"))) ExceptionGlobals* __cxa_get_globals() noexcept {
    return &globals;
}
extern "C" __attribute__((visibility("hidden"))) ExceptionGlobals*
__cxa_get_globals_fast() noexcept {
    return &globals;
}
} // namespace __cxxabiv1

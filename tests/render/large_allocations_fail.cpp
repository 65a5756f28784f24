// Preloaded into tarnwel-render by its test: every allocation of a mebibyte or more fails, as in
// a process short of memory, while the tool's own small allocations go through. Tarnwel's delay
// lines are the first to be refused.
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);

__attribute__((visibility("default"))) void* malloc(size_t n) {
    return n >= (size_t{1} << 20) ? nullptr : __libc_malloc(n);
}
}

// What the real-time proofs of every binding share. Counting replacements of the C library's
// allocation functions and of pthread_mutex_lock: a dlopened plug-in binds to them like to any
// other definition in the process (include this header in one source file of an executable
// built with ENABLE_EXPORTS; count between `counting = true` and `counting = false`). And, on
// x86_64, a child process that runs work under a seccomp filter allowing no system call but exit.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <dlfcn.h>
#include <functional>
#include <pthread.h>

#if defined(__x86_64__)
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TARNWEL_COUNTING_ALLOCATOR 0 // the sanitizers own malloc
#else
#define TARNWEL_COUNTING_ALLOCATOR 1
#endif

namespace {
std::atomic<bool> counting{false};
std::atomic<long> heapCalls{0};
std::atomic<long> lockCalls{0};
// While not 0, malloc refuses every request of this many bytes or more, as a process short of
// memory would.
std::atomic<size_t> refuseFrom{0};
[[maybe_unused]] void note(std::atomic<long>& counter) {
    if (counting.load(std::memory_order_relaxed)) counter.fetch_add(1, std::memory_order_relaxed);
}
} // namespace

#if TARNWEL_COUNTING_ALLOCATOR
extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

#define EXPORTED __attribute__((visibility("default")))
EXPORTED void* malloc(size_t n) {
    note(heapCalls);
    const size_t limit = refuseFrom.load(std::memory_order_relaxed);
    if (limit != 0 && n >= limit) return nullptr;
    return __libc_malloc(n);
}
EXPORTED void* calloc(size_t n, size_t size) {
    note(heapCalls);
    return __libc_calloc(n, size);
}
EXPORTED void* realloc(void* p, size_t n) {
    note(heapCalls);
    return __libc_realloc(p, n);
}
EXPORTED void free(void* p) {
    if (p != nullptr) note(heapCalls);
    __libc_free(p);
}
EXPORTED void* memalign(size_t alignment, size_t n) {
    note(heapCalls);
    return __libc_memalign(alignment, n);
}
EXPORTED void* aligned_alloc(size_t alignment, size_t n) {
    note(heapCalls);
    return __libc_memalign(alignment, n);
}
EXPORTED int posix_memalign(void** out, size_t alignment, size_t n) {
    note(heapCalls);
    *out = __libc_memalign(alignment, n);
    return *out == nullptr ? 12 : 0;
}
using MutexLock = int (*)(pthread_mutex_t*);
// Resolved before main, while nothing counts yet.
static MutexLock realMutexLock = nullptr;
__attribute__((constructor)) static void resolveMutexLock() {
    realMutexLock = reinterpret_cast<MutexLock>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
}
EXPORTED int pthread_mutex_lock(pthread_mutex_t* mutex) {
    note(lockCalls);
    if (realMutexLock == nullptr) resolveMutexLock();
    return realMutexLock(mutex);
}
}
#endif

#if defined(__x86_64__)
// Forks; the child runs setup(), then work() under the filter, then exits. Returns the child's
// exit status, or 128 + the signal that ended it: 159 means it was killed for a system call.
inline int childRunsWithoutSystemCalls(const std::function<void()>& setup,
                                       const std::function<void()>& work) {
    const pid_t pid = fork();
    if (pid == 0) {
        setup();
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0)
            _exit(3);
        work();
        syscall(__NR_exit_group, 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
#endif

// The audio path after prepare: no heap traffic, no locks, no system calls.
//
// This executable replaces the C library's allocation and mutex functions with counting
// wrappers; the dlopened plug-in binds to them like to any other definition in the process, so
// every allocation its C++ runtime makes is seen here. The system-call check runs blocks in a
// child process under a seccomp filter that kills it on any call but exit.
#include "product/parameters.h"
#include "tests/plugin_fixture.h"

#include <atomic>
#include <cstdlib>
#include <dlfcn.h>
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

namespace {

using namespace rad::effectRequest;
using testing_support::newInstance;
using testing_support::normalised;
using testing_support::program;
using testing_support::StereoBuffers;
namespace param = tarnwel::param;

struct Scenario {
    const char* name;
    const char* program;
    const char* reverbType;
};

// Every unit on: "Everything" with each reverb type in turn.
const Scenario kScenarios[] = {
    {"everything-shimmer", "Everything", "Shimmer"}, {"everything-hall", "Everything", "Hall"},
    {"everything-reverse", "Everything", "Reverse"}, {"everything-plate", "Everything", "Plate"},
    {"space-echo", "Space Echo All", "Hall"},        {"ping-pong", "Ping Pong 1/8", "Hall"},
};

class RealTime : public ::testing::Test {
protected:
    void SetUp() override {
#if !TARNWEL_COUNTING_ALLOCATOR
        GTEST_SKIP() << "the sanitizer runtime replaces the allocator";
#endif
    }
};

TEST_F(RealTime, TheCounterSeesThePluginsAllocations) {
    counting = true;
    heapCalls = 0;
    auto plugin = newInstance();
    counting = false;
    EXPECT_GT(heapCalls.load(), 34) << "the constructor allocates its parameters";
}

TEST_F(RealTime, ProcessingNeverAllocatesFreesOrLocks) {
    const int32_t blockSizes[] = {1, 64, 512, 4096};
    for (const Scenario& s : kScenarios) {
        for (const int32_t frames : blockSizes) {
            host::HostState state;
            state.time.flags = rad::timeFlag::kTempoValid | rad::timeFlag::kPlaying;
            auto plugin = newInstance(state);
            plugin->dispatch(kSetProgram, 0, program(s.program));
            plugin->setParameter(param::ReverbType, normalised(param::ReverbType, s.reverbType));
            plugin->setParameter(param::DelaySync, normalised(param::DelaySync, "Sync"));
            plugin->setSampleRate(48000.0);
            plugin->setBlockSize(frames > 64 ? 64 : frames); // blocks may exceed what was announced
            plugin->resume();
            StereoBuffers buffers(frames);
            for (int32_t i = 0; i < frames; ++i) buffers.inL()[i] = (i % 97 == 0) ? 0.8f : 0.0f;
            plugin->process(buffers.in, buffers.out, frames);

            long heap = 0;
            long locks = 0;
            for (int block = 0; block < 12; ++block) {
                // Host-side changes between blocks: automation, a program change (which makes the
                // next block reset the engine) and a tempo change.
                plugin->setParameter(param::EchoRate, static_cast<float>(block % 5) / 4.0f);
                plugin->setParameter(param::ReverbSize, static_cast<float>(block % 3) / 2.0f);
                if (block == 6) plugin->dispatch(kSetProgram, 0, program(s.program));
                plugin->state().time.tempo = 60.0 + 20.0 * block;
                heapCalls = 0;
                lockCalls = 0;
                counting = true;
                plugin->process(buffers.in, buffers.out, frames);
                counting = false;
                heap += heapCalls.load();
                locks += lockCalls.load();
            }
            EXPECT_EQ(heap, 0) << s.name << " at " << frames << " frames";
            EXPECT_EQ(locks, 0) << s.name << " at " << frames << " frames";
        }
    }
}

// Falling asleep once the tail has died away, the blocks asleep and the wake on the next sample.
TEST_F(RealTime, SleepingAndWakingNeverAllocateFreesOrLocks) {
    auto plugin = newInstance();
    plugin->dispatch(kSetProgram, 0, program("Everything"));
    ASSERT_TRUE(plugin->setParamText(param::ReverbDecay, "0.2"));
    ASSERT_TRUE(plugin->setParamText(param::DelayFeedback, "0"));
    plugin->setSampleRate(48000.0);
    plugin->setBlockSize(4096);
    plugin->resume();
    StereoBuffers buffers(4096);
    buffers.inL()[0] = 0.8f;
    plugin->process(buffers.in, buffers.out, 4096);
    buffers.inL()[0] = 0.0f;
    heapCalls = 0;
    lockCalls = 0;
    counting = true;
    // 10 s of silence, far more than the tail and the lines' reach take.
    for (int block = 0; block < 118; ++block) plugin->process(buffers.in, buffers.out, 4096);
    const bool silent = buffers.outL()[4095] == 0.0f;
    buffers.inL()[100] = 0.8f;
    plugin->process(buffers.in, buffers.out, 4096);
    counting = false;
    EXPECT_TRUE(silent);
    EXPECT_NE(buffers.outL()[100], 0.0f);
    EXPECT_EQ(heapCalls.load(), 0);
    EXPECT_EQ(lockCalls.load(), 0);
}

#if defined(__x86_64__)
// Runs blocks in a child process that may make no system call but exit.
int childProcessesBlocksUnderSeccomp(int32_t programNumber, int32_t frames) {
    const pid_t pid = fork();
    if (pid == 0) {
        auto plugin = newInstance();
        plugin->dispatch(kSetProgram, 0, programNumber);
        plugin->setSampleRate(44100.0);
        plugin->setBlockSize(frames);
        plugin->resume();
        StereoBuffers buffers(frames);
        for (int32_t i = 0; i < frames; ++i) buffers.inL()[i] = (i % 50 == 0) ? 0.9f : 0.0f;
        plugin->process(buffers.in, buffers.out, frames);

        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_exit_group, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
        };
        sock_fprog program_{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program_) != 0)
            _exit(3);
        for (int block = 0; block < 20; ++block) {
            // A program change once, otherwise a question whose answer needs no work.
            plugin->dispatch(block == 10 ? kSetProgram : kGetProgram, 0, programNumber);
            plugin->setParameter(param::ReverbMix, static_cast<float>(block) / 20.0f);
            plugin->process(buffers.in, buffers.out, frames);
        }
        syscall(__NR_exit_group, 0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}

TEST(RealTimeSystemCalls, ProcessingMakesNoSystemCall) {
    for (const char* name : {"Everything", "Space Echo All", "Ping Pong 1/8", "Long Reverse"})
        EXPECT_EQ(childProcessesBlocksUnderSeccomp(program(name), 256), 0)
            << name << ": a status of 159 means the child was killed for a system call";
}
#endif

} // namespace

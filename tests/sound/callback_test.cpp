// The audio callback runs on the device's thread while the main thread
// mixes: it must neither allocate nor take any lock of its own (SDL holds
// the device lock around it). Allocations are seen through the sanitizer's
// hooks, locks by standing in for the mutex calls of this program.
#include "snd_engine_fixture.h"

#include "platform/sys_sdl_local.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <thread>

namespace {

thread_local bool watching;
std::atomic<int> allocations, locks;

typedef int (*mutexCall_t)(pthread_mutex_t *);
mutexCall_t realLock = (mutexCall_t)dlsym(RTLD_NEXT, "pthread_mutex_lock");
mutexCall_t realTryLock = (mutexCall_t)dlsym(RTLD_NEXT, "pthread_mutex_trylock");

void CountAllocation(const volatile void *, size_t) {
    if (watching)
        allocations++;
}
void IgnoreFree(const volatile void *) {}

} // namespace

extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*)(const volatile void *, size_t),
                                              void (*)(const volatile void *)) __attribute__((weak));

int pthread_mutex_lock(pthread_mutex_t *m) {
    if (watching)
        locks++;
    return realLock(m);
}
int pthread_mutex_trylock(pthread_mutex_t *m) {
    if (watching)
        locks++;
    return realTryLock(m);
}
}

TEST(AudioCallback, AllocatesNothingAndTakesNoLock) {
    if (!__sanitizer_install_malloc_and_free_hooks)
        GTEST_SKIP() << "allocations are only seen in the sanitizer build";
    __sanitizer_install_malloc_and_free_hooks(CountAllocation, IgnoreFree);
    // The counters themselves work.
    watching = true;
    void *volatile probe = malloc(16); // volatile: the pair is not optimised away
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    pthread_mutex_lock(&m);
    pthread_mutex_unlock(&m);
    watching = false;
    free(probe);
    ASSERT_EQ(allocations.load(), 1);
    ASSERT_EQ(locks.load(), 1);
    allocations = locks = 0;

    std::vector<unsigned char> ring(1 << 15, 7);
    dma.samplebits = 16;
    dma.channels = 2;
    dma.samples = (int)ring.size() / 2;
    dma.buffer = ring.data();
    audioState.ringBytes = (int)ring.size();
    audioState.readPosition.store(0);
    audioState.open.store(1);
    std::thread device([] {
        std::vector<unsigned char> out(1 << 17);
        watching = true;
        for (int i = 0; i < 2000; i++)
            Sys_AudioCallback(nullptr, out.data(), 1 + (i * 977) % (int)out.size());
        audioState.open.store(0);
        Sys_AudioCallback(nullptr, out.data(), 512); // closed: silence
        watching = false;
    });
    device.join();
    __sanitizer_install_malloc_and_free_hooks(nullptr, nullptr);
    dma.buffer = nullptr;
    audioState.ringBytes = 0;
    EXPECT_EQ(allocations.load(), 0);
    EXPECT_EQ(locks.load(), 0);
}

/* Tells ThreadSanitizer about GLib's mutexes and condition variables.
 *
 * On Linux GLib builds GMutex and GCond on futexes, which TSan cannot see, so a hand-off
 * through them (a buffer pushed into a GStreamer queue on one thread and read in our code
 * on a streaming thread) looks like a race although the library orders it. scripts/test
 * builds this file into a small library and preloads it into the TSan test runs only: each
 * wrapper calls GLib's own function and adds the acquire/release that the lock implies.
 * It changes no behaviour, and it hides nothing that our code does without a lock.
 * Processes without the TSan runtime (tools that tests start) get plain pass-throughs.
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

void __tsan_acquire(void* addr) __attribute__((weak));
void __tsan_release(void* addr) __attribute__((weak));

typedef int gboolean;
typedef int64_t gint64;

static void* real(void** slot, const char* name) {
  void* f = __atomic_load_n(slot, __ATOMIC_ACQUIRE);
  if (!f) {
    f = dlsym(RTLD_NEXT, name);
    if (!f) {
      fprintf(stderr, "tsan_glib_sync: %s not found\n", name);
      abort();
    }
    __atomic_store_n(slot, f, __ATOMIC_RELEASE);
  }
  return f;
}

#define ACQUIRE(a) do { if (__tsan_acquire) __tsan_acquire(a); } while (0)
#define RELEASE(a) do { if (__tsan_release) __tsan_release(a); } while (0)

static void* p_lock;
static void* p_unlock;
static void* p_trylock;
static void* p_wait;
static void* p_wait_until;

void g_mutex_lock(void* mutex) {
  ((void (*)(void*))real(&p_lock, "g_mutex_lock"))(mutex);
  ACQUIRE(mutex);
}

gboolean g_mutex_trylock(void* mutex) {
  gboolean ok = ((gboolean (*)(void*))real(&p_trylock, "g_mutex_trylock"))(mutex);
  if (ok) ACQUIRE(mutex);
  return ok;
}

void g_mutex_unlock(void* mutex) {
  RELEASE(mutex);
  ((void (*)(void*))real(&p_unlock, "g_mutex_unlock"))(mutex);
}

void g_cond_wait(void* cond, void* mutex) {
  RELEASE(mutex);
  ((void (*)(void*, void*))real(&p_wait, "g_cond_wait"))(cond, mutex);
  ACQUIRE(mutex);
}

gboolean g_cond_wait_until(void* cond, void* mutex, gint64 end_time) {
  RELEASE(mutex);
  gboolean r = ((gboolean (*)(void*, void*, gint64))real(&p_wait_until, "g_cond_wait_until"))(cond, mutex, end_time);
  ACQUIRE(mutex);
  return r;
}

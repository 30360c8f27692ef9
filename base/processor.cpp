/*
 * Each query runs its processor check on the first call and keeps the answer in a local static; on
 * anything but x86 the answer is false.
 */
#include "base/processor.h"

bool processor_has_avx2() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return available;
#else
  return false;
#endif
}

bool processor_has_avx512bw() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512bw") != 0;
  }();
  return available;
#else
  return false;
#endif
}

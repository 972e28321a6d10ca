/* A library whose entry points misbehave on purpose, for the loader's
   fault capture. Each fault is one the processor raises itself. */
#include <stdint.h>

/* Exports a version call that answers normally, others that fault instead of returning, and a
   destroy call whose count DestroyCount reads back. */
#define EXPORT __declspec(dllexport)

/* Volatile, so that the compiler cannot work out the division in advance and it happens at run
   time. */
static volatile int zero = 0;
static int destroyed = 0;

EXPORT const char* GoodVersion(void) { return "GRT : 6.8.0.1"; }

EXPORT const char* ReadNull(void) {
    volatile const char* volatile nowhere = 0;
    return (const char*)(intptr_t)*nowhere;
}

EXPORT const char* DivideByZero(void) { return (const char*)(intptr_t)(1000 / zero); }

EXPORT const char* IllegalInstruction(void) {
    __asm__ volatile("ud2");
    return "unreachable";
}

EXPORT const char* PrivilegedInstruction(void) {
    __asm__ volatile("hlt");
    return "unreachable";
}

#pragma GCC diagnostic ignored "-Winfinite-recursion"
static int Recurse(volatile char* previous) {
    volatile char frame[512];
    frame[0] = previous ? previous[0] + 1 : 0;
    /* Reading frame after the call keeps this from becoming a loop, so each level uses up stack. */
    return Recurse(frame) + frame[1];
}

EXPORT const char* OverflowStack(void) { return (const char*)(intptr_t)Recurse(0); }

EXPORT void Destroy(void) { ++destroyed; }

EXPORT void DestroyFaulting(void) { *(volatile int*)0 = 1; }

EXPORT int DestroyCount(void) { return destroyed; }

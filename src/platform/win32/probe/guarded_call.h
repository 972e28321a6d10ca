/* Calls into a module library behind a frame-based exception handler: what
 * the library handles itself stays its own, and whatever escapes it ends the
 * call and is reported by its exception code. Written in C, so that no C++
 * unwinding of ours takes part in the frames that an escaping exception
 * skips. */
#ifndef KAV_PLATFORM_WIN32_GUARDED_CALL_H
#define KAV_PLATFORM_WIN32_GUARDED_CALL_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The answer of `const char* entry(void)`: at most `capacity` bytes of its
 * text, copied into `buffer` while still protected, so that a pointer that
 * cannot be read, or text that runs into memory that cannot be read, ends
 * the call like any other fault. */
typedef struct KavVersionAnswer {
    char* buffer;
    size_t capacity;
    size_t length;  /* bytes copied, without a terminator */
    int isNull;     /* the entry answered a null pointer */
} KavVersionAnswer;

/* Each returns 0 when the entry returned, otherwise the code of the
 * exception that escaped it. After a stack overflow the stack's guard page
 * has been put back. */
unsigned long kav_guarded_version(void* entry, KavVersionAnswer* answer);
unsigned long kav_guarded_destroy(void* entry);

#ifdef __cplusplus
}
#endif

#endif

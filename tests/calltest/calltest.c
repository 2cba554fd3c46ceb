/* A small library that the library-call tests load by name: functions with every
   class of argument and result the type words map to, with texts, buffers and
   handles, and a count of the calls that reached it. */
#include <ctype.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

static int calls;

/* The calls made so far to the functions below that count. */
int ct_calls(void) { return calls; }

/* Echoes: the result types narrow or widen what comes back. */
uint32_t ct_echo32(uint32_t x) { calls++; return x; }
int64_t ct_echo64(int64_t x) { calls++; return x; }
float ct_echof(float x) { calls++; return x; }
double ct_echod(double x) { calls++; return x; }
/* Whether a 32-bit argument arrived sign-extended to the whole register. */
int64_t ct_widened(int64_t x) { calls++; return x; }

/* Argument order and classes. */
int ct_add(int a, int b) { return a + b; }
int ct_add3(int a, int b, int c) { calls++; return a * 100 + b * 10 + c; }
double ct_mix(double a, int b, float c, int64_t d) { calls++; return a * 1000 + b * 100 + c * 10 + (double)d; }
int ct_sum16(int a1, int a2, int a3, int a4, int a5, int a6, int a7, int a8, int a9, int a10, int a11, int a12,
             int a13, int a14, int a15, int a16) {
    calls++;
    return a1 + 2 * a2 + 3 * a3 + 4 * a4 + 5 * a5 + 6 * a6 + 7 * a7 + 8 * a8 + 9 * a9 + 10 * a10 + 11 * a11 +
           12 * a12 + 13 * a13 + 14 * a14 + 15 * a15 + 16 * a16;
}
void ct_touch(void) { calls++; }
/* Found only through the name with "A" added. */
int ct_nameA(void) { return 65; }

/* Texts and memory. */
uint32_t ct_strlen(const char *s) { calls++; return s ? (uint32_t)strlen(s) : 0xFFFFFFFFu; }
/* Upper-cases its argument in place and returns it. */
char *ct_upper(char *s) {
    calls++;
    for (char *p = s; p && *p; p++) *p = (char)toupper((unsigned char)*p);
    return s;
}
const char *ct_version(void) { return "calltest 1.0"; }
char *ct_fill(char *buffer, int n, int c) {
    calls++;
    memset(buffer, c, (size_t)n);
    return buffer + 1;
}
int ct_is_null(const void *p) { calls++; return p ? 2 : 1; }
uint32_t ct_wlen(const uint16_t *s) {
    calls++;
    uint32_t n = 0;
    while (s && s[n]) n++;
    return n;
}

/* An opaque handle of the library's own. */
void *ct_counter_new(int start) {
    int *p = malloc(sizeof *p);
    if (p) *p = start;
    return p;
}
int ct_counter_next(int *p) { return p ? (*p)++ : -1; }
void ct_counter_free(int *p) { free(p); }

// Byte-string and memory helpers, exported under plain names.
//
// A string is the bytes before its first zero byte (the terminator). Characters are
// compared, searched for and converted as signed 8-bit values widened to 32 bits, so
// bytes 128-255 are negative and order below 1-127. Letters are the ASCII letters
// only; no locale is consulted. No helper checks its pointers, except QOVA_atoi for
// null; destinations must be large enough for what the helper says it writes.
//
// Thread safety: no state and no locks; any number of threads may call the helpers at
// once as long as no thread changes the bytes being read or written. QOVA_strdup is
// as safe as the global pool. Only QOVA_strdup allocates.
#ifndef QOVA_STRING_H
#define QOVA_STRING_H

#ifdef __cplusplus
extern "C" {
#endif

// Number of bytes before the terminator.
int QOVA_strlen(const char *str);

// Copies src, terminator included, to dest. Returns dest.
char *QOVA_strcpy(char *dest, const char *src);

// Copies bytes one at a time until `count` bytes are copied or the byte just copied
// was the terminator. Never pads and adds no terminator of its own: a source of
// `count` bytes or more gives exactly `count` bytes and no terminator. A count of 0
// or less writes nothing. Returns dest.
char *QOVA_strncpy(char *dest, const char *src, int count);

// Copies src, terminator included, over dest's terminator. Returns dest.
char *QOVA_strcat(char *dest, const char *src);

// Appends at most `count` bytes of src at dest's terminator and always ends the result
// with a terminator: at most count + 1 bytes are written after dest's old text.
// A count of 0 or less returns at once: dest is neither written nor read.
// Returns dest.
char *QOVA_strncat(char *dest, const char *src, int count);

// The low 8 bits of `c`, plus 32 when they are 65-90 ('A'-'Z'), read as a signed
// 8-bit value: every result lies in -128..127 (65 and 321 give 97, 200 gives -56).
int QOVA_tolower(int c);

// Turns every byte 97-122 ('a'-'z') before the terminator into its upper-case letter,
// in place; other bytes stay. Returns str.
char *QOVA_strupr(char *str);

// Comparisons. Pairs of bytes are taken from position 0 on; the scan stops at the
// first string's terminator (whatever the second's byte is), at the first differing
// pair, or, for the counted forms, once `count` pairs have been compared. At least one
// pair is always compared, so a count of 0 or less acts as 1. The result is the
// first minus the second byte of the last pair compared, as signed 8-bit values:
// -255..255, 0 exactly when that pair is equal. The case-folding forms fold each byte
// with QOVA_tolower first, so they order the bytes 91-96 below every letter.
int QOVA_strcmp(const char *a, const char *b);
int QOVA_strncmp(const char *a, const char *b, int count);
int QOVA_stricmp(const char *a, const char *b);
int QOVA_strnicmp(const char *a, const char *b, int count);

// The first byte before the terminator whose signed 8-bit value equals `c`, or null.
// The terminator is never found (c 0 gives null); byte 200 is found with -56 only.
char *QOVA_strchr(const char *str, int c);

// 0 when the first `count` bytes are equal (always for a count of 0 or less); else
// the difference first minus second of the first differing pair taken modulo 256 as
// a signed 8-bit value (127 against 128 gives -1, 97 against 240 gives 113). Bytes
// after the first difference are not read.
int QOVA_memcmp(const void *a, const void *b, int count);

// The first occurrence of needle in haystack, or null; haystack for an empty needle.
char *QOVA_strstr(const char *haystack, const char *needle);

// Copies `count` bytes; overlapping areas come out right. A count of 0 or less
// writes nothing. Returns dest.
void *QOVA_memmove(void *dest, const void *src, int count);

// A copy of str in QOVA_strlen(str) + 1 bytes from the global pool's alloc (flags 0),
// which the caller gives back with the pool's free; null when the pool has no memory,
// and then nothing is copied. Only after gGlobal has been set; it is not checked.
char *QOVA_strdup(const char *str);

// The first byte that is not a space, tab or line feed; may be the terminator.
// Carriage return, vertical tab and form feed end the scan like any other byte.
char *QOVA_eatwhite(const char *str);

// The sum over all bytes of (signed byte value - 48) * 10^k, where k is the byte's
// distance from the last byte, modulo 2^32: a string of decimal digits gives its value
// modulo 2^32. No sign, no white space, no stop at a non-digit ("-12" gives -288).
// Null and the empty string give 0.
int QOVA_atoi(const char *str);

#ifdef __cplusplus
}
#endif

#endif

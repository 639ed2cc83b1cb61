// Response memory lives in the request's arena and is released with it;
// every response structure starts zero-filled.
#pragma once

#include <stddef.h>
#include <string.h>

struct soap;

// n zeroed bytes from the request's arena; n == 0 gives a shared non-null
// empty marker. NULL (with the context's error 20) when the arena is exhausted.
void *soap_malloc_zero(struct soap *soap, size_t n);

template <typename T>
T *ArenaNew(struct soap *soap) {
    return static_cast<T *>(soap_malloc_zero(soap, sizeof(T)));
}

template <typename T>
T *ArenaArray(struct soap *soap, size_t n) {
    if (n > (size_t)-1 / sizeof(T)) return nullptr;
    return static_cast<T *>(soap_malloc_zero(soap, n * sizeof(T)));
}

// A zeroed T holding value; NULL when the arena is exhausted.
template <typename T>
T *ArenaValue(struct soap *soap, T value) {
    T *p = ArenaNew<T>(soap);
    if (p) *p = value;
    return p;
}

// A copy of text (NULL counts as "") cut to width - 1 bytes and a NUL.
char *ArenaText(struct soap *soap, const char *text, size_t width);
// A copy of the whole text; NULL for NULL.
char *ArenaStrdup(struct soap *soap, const char *text);

// Bounded copy into a fixed field: at most size - 1 bytes and a NUL.
inline void CopyText(char *dst, size_t size, const char *src) {
    if (size == 0) return;
    size_t n = src ? strnlen(src, size - 1) : 0;
    memcpy(dst, src ? src : "", n);
    dst[n] = '\0';
}

template <size_t N>
inline void CopyText(char (&dst)[N], const char *src) {
    CopyText(dst, N, src);
}

// Never hand a NULL to a %s conversion.
inline const char *Str(const char *s) { return s ? s : "(null)"; }

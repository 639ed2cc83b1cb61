// Response memory lives in the request's arena and is released with it;
// every response structure starts zero-filled.
#pragma once

#include <stddef.h>

#include "frame/text.h"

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

// A reply copy of text (NULL counts as ""): at most its first width - 1
// bytes, made fit for XML as CopySafeText makes it (text.h); NULL when the
// arena is exhausted or width is 0.
char *ArenaText(struct soap *soap, const char *text, size_t width);
// A reply copy of a record field that need not hold its NUL: every byte of
// it at most, made fit for XML.
template <size_t N>
char *ArenaField(struct soap *soap, const char (&field)[N]) {
    return ArenaText(soap, field, N + 1);
}
// A copy of the whole text; NULL for NULL. For the library's own texts.
char *ArenaStrdup(struct soap *soap, const char *text);

// The text rule of text.h over one UTF-8 decoder: a sequence counts only when
// it is whole, in its shortest form and names a character XML 1.0 allows.
#include "frame/text.h"

#include <stdint.h>
#include <string.h>

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The XML 1.0 Char production.
bool IsXmlChar(uint32_t c) {
    if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
    return c <= 0xD7FF || (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

enum { NOT_A_CHARACTER = 0 };

// The length of the valid UTF-8 sequence at p (at most n bytes there), its
// character in *c; NOT_A_CHARACTER for a stray, overlong, surrogate, too large
// or cut sequence.
size_t DecodeUtf8(const unsigned char *p, size_t n, uint32_t *c) {
    const unsigned char b = p[0];
    size_t len;
    uint32_t value;
    unsigned char low = 0x80, high = 0xBF;  // the second byte's range
    if (b < 0x80) {
        *c = b;
        return 1;
    } else if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        value = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        value = b & 0x0F;
        if (b == 0xE0) low = 0xA0;   // overlong
        if (b == 0xED) high = 0x9F;  // surrogates
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        value = b & 0x07;
        if (b == 0xF0) low = 0x90;   // overlong
        if (b == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return NOT_A_CHARACTER;
    }
    if (len > n || p[1] < low || p[1] > high) return NOT_A_CHARACTER;
    for (size_t i = 1; i < len; i++) {
        if (!IsContinuation(p[i])) return NOT_A_CHARACTER;
        value = (value << 6) | (p[i] & 0x3F);
    }
    *c = value;
    return len;
}

}  // namespace

size_t TextCut(const char *text, size_t max) {
    if (!text) return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    size_t n = strnlen(text, max);
    if (p[n] == '\0') return n;
    // the cut falls before p[n]: when that continues a character, the
    // character's lead and what follows it go too (a lead has at most three)
    size_t back = 0;
    while (n > 0 && back < 3 && IsContinuation(p[n])) {
        n--;
        back++;
    }
    return n;
}

bool IsXmlText(const char *text) {
    if (!text) return true;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    size_t n = strlen(text);
    for (size_t i = 0; i < n;) {
        uint32_t c;
        size_t len = DecodeUtf8(p + i, n - i, &c);
        if (len == NOT_A_CHARACTER || !IsXmlChar(c)) return false;
        i += len;
    }
    return true;
}

void CopyText(char *dst, size_t size, const char *src) {
    if (size == 0) return;
    size_t n = TextCut(src, size - 1);
    if (n) memcpy(dst, src, n);
    memset(dst + n, 0, size - n);
}

size_t CopySafeText(char *dst, size_t size, const char *field, size_t field_size) {
    if (size == 0) return 0;
    const unsigned char *p = reinterpret_cast<const unsigned char *>(field ? field : "");
    const size_t n = strnlen(reinterpret_cast<const char *>(p), field ? field_size : 0);
    size_t out = 0;
    for (size_t i = 0; i < n;) {
        uint32_t c;
        size_t len = DecodeUtf8(p + i, n - i, &c);
        if (len == NOT_A_CHARACTER) {
            i++;  // resynchronise on the next byte
            continue;
        }
        if (IsXmlChar(c)) {
            if (out + len > size - 1) break;
            memcpy(dst + out, p + i, len);
            out += len;
        }
        i += len;
    }
    dst[out] = '\0';
    return out;
}

// The one text rule: every reply must stay well-formed XML, whatever was
// stored. Texts are UTF-8. A text from a request is stored only when XML can
// carry it back (IsXmlText; each operation refuses the rest with its own
// fault); a cut to a field's width never splits a character (CopyText); and
// a text read from a firmware record, the host's record or the system, which
// need not follow the rule, is made fit for XML on its way into a reply
// (CopySafeText, and ArenaText of arena.h, which every reply text goes through).
#pragma once

#include <stddef.h>

// The bytes of the longest prefix of text that has at most max bytes, ends
// before the first NUL and does not end inside a UTF-8 character. 0 for NULL.
size_t TextCut(const char *text, size_t max);

// True when text is valid UTF-8 (shortest forms, no surrogates, nothing above
// U+10FFFF) of characters XML 1.0 can carry: no C0 control but tab, line feed
// and carriage return, neither U+FFFE nor U+FFFF. NULL is true: an absent
// text is each operation's own affair.
bool IsXmlText(const char *text);

// Bounded copy into a fixed field: at most size - 1 bytes cut on a whole
// character (TextCut), then NULs to the end of the field, so that no byte of
// an earlier, longer text survives. NULL copies as "".
void CopyText(char *dst, size_t size, const char *src);

template <size_t N>
inline void CopyText(char (&dst)[N], const char *src) {
    CopyText(dst, N, src);
}

// A stored text made fit for a reply: reads at most field_size bytes of
// field (it need not hold a NUL), drops each byte that does not start a
// whole, valid UTF-8 sequence and each character XML cannot carry, and writes
// at most size - 1 bytes of whole characters and a NUL. NULL reads as "".
// Returns the bytes written.
size_t CopySafeText(char *dst, size_t size, const char *field, size_t field_size);

// The whole field, always: dst holds at least one byte more than it.
template <size_t N, size_t M>
inline size_t CopySafeText(char (&dst)[N], const char (&field)[M]) {
    static_assert(N > M, "room for every byte of the field and the NUL");
    return CopySafeText(dst, N, field, M);
}

// Never hand a NULL to a %s conversion.
inline const char *Str(const char *s) { return s ? s : "(null)"; }

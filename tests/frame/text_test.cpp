// The text rule: which request texts XML can carry, cuts on a whole UTF-8
// character, and stored texts made fit for a reply.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "frame/arena.h"
#include "frame/text.h"
#include "soapH.h"

namespace {

// Tables of cases check a validity test for XML text, a cut on character boundaries, copies into
// fixed fields, and a copy that drops whatever a reply cannot carry. Output buffers are filled
// with 'X' first, so a missing terminator or a write past the end shows up. The cleaned copies are
// passed back through the validity test, and the last test checks the copies made through a soap
// context.
const std::string kE = "\xC3\xA9";              // é, 2 bytes
const std::string kZhong = "\xE4\xB8\xAD";      // 中, 3 bytes
const std::string kClef = "\xF0\x9D\x84\x9E";   // U+1D11E, 4 bytes

struct XmlTextCase {
    const char *name;
    std::string text;
    bool carried;
};

// Accepted and rejected cases meet at the range limits: U+D7FF passes and U+D800 fails, U+FFFD
// passes and U+FFFE fails, U+10FFFF passes and 0x110000 fails. The three overlong cases all spell
// '/' in too many bytes.
TEST(TextTest, IsXmlTextTakesOnlyWhatXmlCanCarry) {
    // Literals such as "a\x01" "b" are split because a hex escape takes every hex digit after it;
    // joined, \x01b would be the single byte 0x1B.
    const XmlTextCase cases[] = {
        {"ascii", "Front door 1", true},
        {"empty", "", true},
        {"tab, line feed, carriage return", "a\tb\nc\rd", true},
        {"two, three and four bytes", kE + kZhong + kClef, true},
        {"last characters before the gaps", "\xED\x9F\xBF\xEF\xBF\xBD\xF4\x8F\xBF\xBF", true},
        {"DEL and C1 controls", "\x7F\xC2\x80\xC2\x9F", true},
        {"C0 control", "a\x01" "b", false},
        {"escape", "\x1B[0m", false},
        {"U+FFFE", "\xEF\xBF\xBE", false},
        {"U+FFFF", "\xEF\xBF\xBF", false},
        {"lone continuation byte", "a\x80", false},
        {"cut sequence at the end", "ab\xC3", false},
        {"cut sequence inside", "a\xE4\xB8z", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"overlong four bytes", "\xF0\x80\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"invalid lead byte", "\xF8\x88\x80\x80\x80", false},
        {"GB2312 bytes", "\xD6\xD0\xCE\xC4\xC3\xFB", false},
        {"Latin-1 byte", "caf\xE9", false},
    };
    for (const XmlTextCase &c : cases) EXPECT_EQ(IsXmlText(c.text.c_str()), c.carried) << c.name;
    // A null text counts as one that can be carried.
    EXPECT_TRUE(IsXmlText(nullptr));
}

// Both max and kept count bytes, not characters, and leave out the terminator.
struct CutCase {
    const char *name;
    std::string text;
    size_t max;
    size_t kept;
};

TEST(TextTest, CutsFallOnAWholeCharacter) {
    // With "ab" and a three-byte character, a bound of 4 would keep two of its three bytes, so the
    // cut goes back to 2. The NUL case passes an explicit length because the string constructor
    // would otherwise stop at that NUL.
    const CutCase cases[] = {
        {"shorter than the bound", "abc", 10, 3},
        {"ends at the bound", "abc", 3, 3},
        {"ascii cut", "abcdef", 4, 4},
        {"cut after a whole character", "ab" + kE + "cd", 4, 4},
        {"cut inside two bytes", "abc" + kE, 4, 3},
        {"cut after the first of three", "ab" + kZhong, 3, 2},
        {"cut after the second of three", "ab" + kZhong, 4, 2},
        {"cut after the third of four", "a" + kClef, 4, 1},
        {"nothing whole fits", kZhong, 2, 0},
        {"a NUL before the bound", std::string("ab\0cd", 5), 4, 2},
    };
    for (const CutCase &c : cases) {
        EXPECT_EQ(TextCut(c.text.c_str(), c.max), c.kept) << c.name;
        char field[16];
        memset(field, 'X', sizeof field);
        // The size given to the copy includes the terminator, hence max + 1.
        CopyText(field, c.max + 1, c.text.c_str());
        EXPECT_EQ(std::string(field), c.text.substr(0, c.kept)) << c.name;
        // The whole rest of the field must be zero, not just one byte after the text.
        for (size_t i = c.kept; i <= c.max; i++) EXPECT_EQ(field[i], '\0') << c.name << " byte " << i;
        // This reads index max + 1 of a 16-byte buffer, so a new case must keep max at 14 or less.
        EXPECT_EQ(field[c.max + 1], 'X') << c.name << ": written past the field";
    }
    EXPECT_EQ(TextCut(nullptr, 8), 0u);
    char field[4] = {'X', 'X', 'X', 'X'};
    // The form without a size takes it from the array, and a null text clears all four bytes.
    CopyText(field, nullptr);
    EXPECT_EQ(std::string(field, 4), std::string(4, '\0'));
}

struct SafeCase {
    const char *name;
    std::string field;  // all of it is the record field: no NUL needed
    size_t size;        // of the output
    std::string shown;
};

TEST(TextTest, StoredTextsAreMadeFitForAReply) {
    // In the GB2312 case each lead byte up to C4 lacks a continuation byte and goes. CA B1 happens
    // to form a valid pair and stays, BC is a stray continuation, and E4 is cut off by the end.
    const SafeCase cases[] = {
        {"valid text stays", "Gate " + kE + kZhong, 32, "Gate " + kE + kZhong},
        {"control characters go", "a\x01" "b\x1F" "c\td", 32, "abc\td"},
        {"a field cut inside a character", std::string(62, 'a') + "\xE4\xB8", 65, std::string(62, 'a')},
        {"a full field of whole characters", std::string(64, 'b'), 65, std::string(64, 'b')},
        {"stray bytes go, the rest resynchronises", "x\x80\xBFy\xC3z", 32, "xyz"},
        {"overlong and surrogate sequences go", "\xC0\xAF" "a\xED\xA0\x80" "b", 32, "ab"},
        {"U+FFFE and U+FFFF go", "a\xEF\xBF\xBE\xEF\xBF\xBF" "b", 32, "ab"},
        {"GB2312 bytes give valid text", "\xD6\xD0\xCE\xC4\xCA\xB1\xBC\xE4", 32, "\xCA\xB1"},
        {"output full before a character", "ab" + kZhong, 5, "ab"},
        {"output of one byte", "abc", 1, ""},
    };
    for (const SafeCase &c : cases) {
        char out[80];
        memset(out, 'X', sizeof out);
        // The length comes from the case, so nothing relies on a terminator in the input. The
        // return value is the number of bytes written, without the NUL.
        size_t n = CopySafeText(out, c.size, c.field.data(), c.field.size());
        EXPECT_EQ(std::string(out), c.shown) << c.name;
        EXPECT_EQ(n, c.shown.size()) << c.name;
        EXPECT_TRUE(IsXmlText(out)) << c.name;
        EXPECT_EQ(out[c.size], 'X') << c.name << ": written past the output";
    }
    char out[4];
    EXPECT_EQ(CopySafeText(out, sizeof out, nullptr, 10), 0u);
    EXPECT_EQ(out[0], '\0');
    // the field is read no further than its size, NUL or not
    const char field[3] = {'a', 'b', 'c'};
    char whole[4];
    EXPECT_EQ(CopySafeText(whole, field), 3u);
    EXPECT_EQ(std::string(whole), "abc");
}

TEST(TextTest, ReplyCopiesAreFitForXmlAndWithinTheirWidth) {
    struct soap *soap = soap_new();
    const std::string name = std::string(62, 'n') + kE;  // é straddles byte 63
    // The width of 64 includes the terminator, leaving 63 bytes for text. The two-byte character
    // would need bytes 63 and 64, so it is dropped whole and 62 remain.
    char *p = ArenaText(soap, name.c_str(), 64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), std::string(62, 'n'));
    p = ArenaText(soap, "a\x01" "b\xFF" "c", 16);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), "abc");
    // A width of 0 has no room even for a terminator, so no copy is made.
    EXPECT_EQ(ArenaText(soap, "x", 0), nullptr);
    char field[64];
    memset(field, 'f', sizeof field);
    field[63] = '\xC3';  // a lead byte ends the unterminated field
    // The array has no NUL, so the read must stop at its 64 bytes, and the unfinished last
    // character is dropped.
    p = ArenaField(soap, field);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string(p), std::string(63, 'f'));
    // soap_end releases the data the context manages and must come before soap_free, which frees
    // the context itself.
    soap_end(soap);
    soap_free(soap);
}

}  // namespace

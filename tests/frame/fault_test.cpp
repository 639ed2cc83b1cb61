// The fault builder and the zero-filling allocator, on a bare engine context.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "frame/arena.h"
#include "frame/fault.h"
#include "soapH.h"

namespace {

// Owns one engine context for the length of a test. soap_end has to come first, because it
// releases what was allocated on the context and soap_free then releases the context itself. Do
// not copy it: both copies would free the same pointer.
struct Context {
    struct soap *soap = soap_new();
    ~Context() {
        soap_end(soap);
        soap_free(soap);
    }
};

TEST(FaultTest, ReasonIsCutToItsField) {
    Context c;
    std::string reason(200, 'r');
    // The code passed in is both returned and stored in soap->error, so an operation can return
    // the call directly.
    EXPECT_EQ(SetOnvifFault(c.soap, 400, "SOAP-ENV:Sender", "ter:A", nullptr, reason.c_str()), 400);
    EXPECT_EQ(c.soap->error, 400);
    // Of the 200 characters, the first 127 are kept.
    EXPECT_EQ(std::string(c.soap->fault->SOAP_ENV__Reason->SOAP_ENV__Text), reason.substr(0, 127));
}

// Every level written is a QName, whatever the caller passed: absent and
// empty subcodes add no level, blanks are trimmed, an unprefixed subcode is
// an ONVIF one, and a text that is no QName at all is left out.
TEST(FaultTest, OnlyQNameLevelsAreWritten) {
    // 44 characters in all; the case below expects 31 of them, the prefix and 27 of the x's.
    const std::string long_name = "ter:" + std::string(40, 'x');
    const struct {
        const char *code, *subcode, *subsubcode;
        // Outermost level first. A level that is dropped leaves no gap: with no subcode,
        // ter:NoEntity moves up to sit directly under the code.
        std::vector<std::string> levels;
    } cases[] = {
        {"SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoProfile", {"SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoProfile"}},
        {"SOAP-ENV:Receiver", "ter:ActionNotSupported", nullptr, {"SOAP-ENV:Receiver", "ter:ActionNotSupported"}},
        {"SOAP-ENV:Receiver", "ter:ActionNotSupported", "", {"SOAP-ENV:Receiver", "ter:ActionNotSupported"}},
        {"SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidVelocity  ",
         {"SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidVelocity"}},
        {"SOAP-ENV:Sender", " ter:InvalidArgVal", "InvalidPosition",
         {"SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidPosition"}},
        {"SOAP-ENV:Sender", "ter:NotAuthorized", "Sender not Authorized", {"SOAP-ENV:Sender", "ter:NotAuthorized"}},
        {"SOAP-ENV:Sender", nullptr, "ter:NoEntity", {"SOAP-ENV:Sender", "ter:NoEntity"}},
        {"SOAP-ENV:Sender", "   ", "ter:1bad", {"SOAP-ENV:Sender"}},
        {"SOAP-ENV:Sender", long_name.c_str(), nullptr, {"SOAP-ENV:Sender", long_name.substr(0, 31)}},
        {nullptr, "ter:Orphan", nullptr, {}},  // the engine writes its default code
    };
    // A fresh context for each case, so no level can be left over from the one before.
    for (const auto &c : cases) {
        Context ctx;
        EXPECT_EQ(SetOnvifFault(ctx.soap, 400, c.code, c.subcode, c.subsubcode, "r"), 400);
        std::vector<std::string> got;
        // A level without a value ends the walk, so the code object that remains when the code is
        // null counts as no level and gives the empty list.
        for (const SOAP_ENV__Code *l = ctx.soap->fault->SOAP_ENV__Code; l && l->SOAP_ENV__Value; l = l->SOAP_ENV__Subcode)
            got.push_back(l->SOAP_ENV__Value);
        EXPECT_EQ(got, c.levels) << Str(c.code) << " / " << Str(c.subcode) << " / " << Str(c.subsubcode);
    }
}

TEST(FaultTest, SecondCallReplacesTheFirst) {
    Context c;
    SetOnvifFault(c.soap, 400, "SOAP-ENV:Sender", "ter:One", "ter:Uno", "first");
    // The second chain is one level shorter than the first, so a leftover ter:Uno would show as a
    // third level. The value 12 shows that the error is passed through and not fixed at 400.
    EXPECT_EQ(SetOnvifFault(c.soap, 12, "SOAP-ENV:Receiver", "ter:Two", nullptr, "second"), 12);
    EXPECT_EQ(c.soap->error, 12);
    const SOAP_ENV__Code *chain = c.soap->fault->SOAP_ENV__Code;
    EXPECT_STREQ(chain->SOAP_ENV__Value, "SOAP-ENV:Receiver");
    ASSERT_NE(chain->SOAP_ENV__Subcode, nullptr);
    EXPECT_STREQ(chain->SOAP_ENV__Subcode->SOAP_ENV__Value, "ter:Two");
    EXPECT_EQ(chain->SOAP_ENV__Subcode->SOAP_ENV__Subcode, nullptr);
    EXPECT_STREQ(c.soap->fault->SOAP_ENV__Reason->SOAP_ENV__Text, "second");
}

TEST(FaultTest, AllTextsAbsent) {
    Context c;
    EXPECT_EQ(SetOnvifFault(c.soap, 400, nullptr, nullptr, nullptr, nullptr), 400);
    // The code object is still built and only its value is null, while a missing reason becomes an
    // empty string.
    EXPECT_EQ(c.soap->fault->SOAP_ENV__Code->SOAP_ENV__Value, nullptr);
    EXPECT_STREQ(c.soap->fault->SOAP_ENV__Reason->SOAP_ENV__Text, "");
}

TEST(ArenaTest, ZeroFilledBlocksAndTheEmptyMarker) {
    Context c;
    void *empty1 = soap_malloc_zero(c.soap, 0);
    EXPECT_NE(empty1, nullptr);
    // Empty requests share one non-null address, so a caller can tell them from a failed
    // allocation but must not treat the result as a block of its own.
    EXPECT_EQ(empty1, soap_malloc_zero(c.soap, 0));
    // a block handed out dirty earlier must come back zeroed
    for (int round = 0; round < 3; round++) {
        unsigned char *p = static_cast<unsigned char *>(soap_malloc_zero(c.soap, 36));
        ASSERT_NE(p, nullptr);
        // 36 is not a multiple of 8, so the loop also covers the four bytes after the last whole
        // eight-byte word.
        for (int i = 0; i < 36; i++) ASSERT_EQ(p[i], 0) << i;
        memset(p, 0xAB, 36);
    }
    // The count alone fits in size_t, but times the 8 bytes of an element it comes to about twice
    // the range.
    EXPECT_EQ(ArenaArray<uint64_t>(c.soap, (size_t)-1 / 4), nullptr);  // size overflow is refused
    // The size includes the terminator, so 4 leaves room for three characters.
    EXPECT_STREQ(ArenaText(c.soap, "abcdef", 4), "abc");
    EXPECT_STREQ(ArenaText(c.soap, nullptr, 4), "");
}

}  // namespace

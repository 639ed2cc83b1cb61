// The fault builder and the zero-filling allocator, on a bare engine context.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "frame/arena.h"
#include "frame/fault.h"
#include "soapH.h"

namespace {

struct Context {
    struct soap *soap = soap_new();
    ~Context() {
        soap_end(soap);
        soap_free(soap);
    }
};

std::string Level(const SOAP_ENV__Code *code, int depth) {
    for (int i = 0; i < depth && code; i++) code = code->SOAP_ENV__Subcode;
    return code && code->SOAP_ENV__Value ? code->SOAP_ENV__Value : "<absent>";
}

TEST(FaultTest, TextsAreCutToTheirFields) {
    Context c;
    std::string code(40, 'c'), reason(200, 'r');
    EXPECT_EQ(SetOnvifFault(c.soap, 400, code.c_str(), "ter:A", nullptr, reason.c_str()), 400);
    EXPECT_EQ(c.soap->error, 400);
    const SOAP_ENV__Code *chain = c.soap->fault->SOAP_ENV__Code;
    EXPECT_EQ(Level(chain, 0), code.substr(0, 31));
    EXPECT_EQ(Level(chain, 1), "ter:A");
    EXPECT_EQ(Level(chain, 2), "");  // an absent subcode still writes its level
    EXPECT_EQ(chain->SOAP_ENV__Subcode->SOAP_ENV__Subcode->SOAP_ENV__Subcode, nullptr);
    EXPECT_EQ(std::string(c.soap->fault->SOAP_ENV__Reason->SOAP_ENV__Text), reason.substr(0, 127));
}

TEST(FaultTest, SecondCallReplacesTheFirst) {
    Context c;
    SetOnvifFault(c.soap, 400, "SOAP-ENV:Sender", "ter:One", "ter:Uno", "first");
    EXPECT_EQ(SetOnvifFault(c.soap, 12, "SOAP-ENV:Receiver", "ter:Two", nullptr, "second"), 12);
    EXPECT_EQ(c.soap->error, 12);
    EXPECT_EQ(Level(c.soap->fault->SOAP_ENV__Code, 0), "SOAP-ENV:Receiver");
    EXPECT_EQ(Level(c.soap->fault->SOAP_ENV__Code, 1), "ter:Two");
    EXPECT_EQ(Level(c.soap->fault->SOAP_ENV__Code, 2), "");
    EXPECT_STREQ(c.soap->fault->SOAP_ENV__Reason->SOAP_ENV__Text, "second");
}

TEST(FaultTest, AllTextsAbsent) {
    Context c;
    EXPECT_EQ(SetOnvifFault(c.soap, 400, nullptr, nullptr, nullptr, nullptr), 400);
    EXPECT_EQ(Level(c.soap->fault->SOAP_ENV__Code, 0), "");
    EXPECT_STREQ(c.soap->fault->SOAP_ENV__Reason->SOAP_ENV__Text, "");
}

TEST(ArenaTest, ZeroFilledBlocksAndTheEmptyMarker) {
    Context c;
    void *empty1 = soap_malloc_zero(c.soap, 0);
    EXPECT_NE(empty1, nullptr);
    EXPECT_EQ(empty1, soap_malloc_zero(c.soap, 0));
    // a block handed out dirty earlier must come back zeroed
    for (int round = 0; round < 3; round++) {
        unsigned char *p = static_cast<unsigned char *>(soap_malloc_zero(c.soap, 36));
        ASSERT_NE(p, nullptr);
        for (int i = 0; i < 36; i++) ASSERT_EQ(p[i], 0) << i;
        memset(p, 0xAB, 36);
    }
    EXPECT_EQ(ArenaArray<uint64_t>(c.soap, (size_t)-1 / 4), nullptr);  // size overflow is refused
    EXPECT_STREQ(ArenaText(c.soap, "abcdef", 4), "abc");
    EXPECT_STREQ(ArenaText(c.soap, nullptr, 4), "");
}

}  // namespace

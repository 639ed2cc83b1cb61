// The UsernameToken digest check, driven through the main port with a
// protected operation: admitted requests reach the operation, refused ones
// get the NotAuthorized fault.
#include <string>

#include "frame/dms.h"
#include "sim/dms_store.h"
#include "tests/support/fixture.h"

namespace {

class DigestTest : public DeviceTest {
  protected:
    bool Admits(const std::string &header) {
        Reply r = Call(Envelope("<tds:GetDeviceInformation/>", header));
        return !r.raw.empty() && r.body.find("ter:NotAuthorized") == std::string::npos;
    }
};

TEST_F(DigestTest, TokenCases) {
    // a nonce whose Base64 text holds '+' and '/', and a password that gives '+' in the digest
    const std::string plus_nonce("\xfb\xef\xbe\xfb\xef\xbe", 6);  // "++++++++"
    TokenOptions with_plus;
    with_plus.nonce = plus_nonce;

    struct Case {
        const char *name;
        TokenOptions token;
        bool admitted;
    } cases[] = {
        {"valid digest", TokenOptions(), true},
        {"nonce and digest with '+'", with_plus, true},
        {"Created with a numeric zone, as common clients write it",
         [] { TokenOptions o; o.created = "2026-12-27T17:40:30+00:00"; return o; }(), true},
        {"Created with fractional seconds and a negative zone",
         [] { TokenOptions o; o.created = "2026-12-27T12:40:30.123-05:00"; return o; }(), true},
        {"wrong password", [] { TokenOptions o; o.password = "wrong"; return o; }(), false},
        {"user name differs in case", [] { TokenOptions o; o.user = "Admin"; return o; }(), false},
        {"PasswordText type", [] { TokenOptions o; o.type = "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordText"; return o; }(), false},
        {"no Type attribute", [] { TokenOptions o; o.type = ""; return o; }(), false},
        {"no Created", [] { TokenOptions o; o.with_created = false; return o; }(), false},
        {"digest split by a line feed",
         [] {
             TokenOptions o;
             std::string d = PasswordDigest(o.nonce, o.created, o.password);
             o.digest_text = d.substr(0, 10) + "\n" + d.substr(10);
             return o;
         }(),
         false},
        {"nonce outside the Base64 alphabet, digest made with its bytes",
         [] { TokenOptions o; o.nonce_text = "!!!!"; return o; }(), false},
    };
    for (const Case &c : cases) EXPECT_EQ(Admits(SecurityHeader(c.token)), c.admitted) << c.name;
}

TEST_F(DigestTest, BadNonceIsHashedAsNoBytes) {
    // a client that hashed no nonce bytes at all is admitted with a bad nonce text
    TokenOptions o;
    o.nonce_text = "!!!!";
    o.digest_text = PasswordDigest("", o.created, o.password);
    EXPECT_TRUE(Admits(SecurityHeader(o)));
}

TEST_F(DigestTest, MissingHeaderPiecesAreRefused) {
    EXPECT_FALSE(Admits(""));
    EXPECT_FALSE(Admits("<wsse:Security xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\"/>"));
}

TEST_F(DigestTest, SwitchesAndFailedReads) {
    DMS_ONVIF_CFG onvif;
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_ONVIF_CFG, 0, &onvif), 0);
    onvif.authentication = 0;
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_ONVIF_CFG, 0, onvif), 0);
    DmsStoreClearCalls();
    EXPECT_TRUE(Admits(""));
    for (const DmsStoreCall &c : DmsStoreCalls()) EXPECT_NE(c.command, DMS_NET_GET_USER_CFG) << "account read";

    // a failed read of the ONVIF record counts as authentication on
    DmsStoreFailCommand(DMS_NET_GET_ONVIF_CFG, -1);
    EXPECT_FALSE(Admits(""));
    EXPECT_TRUE(Admits(SecurityHeader()));
    // without the account record nothing is admitted
    DmsStoreFailCommand(DMS_NET_GET_USER_CFG, -1);
    EXPECT_FALSE(Admits(SecurityHeader()));
}

}  // namespace

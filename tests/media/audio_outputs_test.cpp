// The audio output, its decoder and the fixed metadata configurations over
// the wire: the output level's bounds and where it is kept, the exact "G711"
// token, and the metadata setter that stores nothing. No device call at all.
#include <string>
#include <vector>

#include "frame/device_record.h"
#include "tests/support/fixture.h"
#include "tests/support/schema.h"

namespace {

// The reason is matched from the ">" before it to the closing tag after it, so it has to be the
// whole text of the element: a longer or shorter wording in the reply fails, down to a final full
// stop.
bool HasFault(const Reply &r, const std::string &subcode, const std::string &reason) {
    return r.status == 400 && r.body.find("<SOAP-ENV:Value>" + subcode + "</SOAP-ENV:Value>") != std::string::npos &&
           r.body.find(">" + reason + "</SOAP-ENV:Text>") != std::string::npos;
}

// Collects the token attributes in document order, duplicates included. The leading space in the
// pattern keeps out attributes whose names merely end in "token". The pattern is 8 characters
// long, so with a match at 0 in ` token="G711"` the value starts at 8, its closing quote is at 12,
// and the length is 12 - 0 - 8 = 4.
std::vector<std::string> Tokens(const std::string &xml) {
    std::vector<std::string> out;
    for (size_t at = 0; (at = xml.find(" token=\"", at)) != std::string::npos; at += 8)
        out.push_back(xml.substr(at + 8, xml.find('"', at + 8) - at - 8));
    return out;
}

class AudioOutputsTest : public DeviceTest {
  protected:
    // The content is pasted in as raw XML, so callers write their own prefixes and closing tags;
    // left empty, it sends the operation with no parameters.
    Reply Op(const std::string &op, const std::string &content = "") {
        return Call(AuthEnvelope("<trt:" + op + ">" + content + "</trt:" + op + ">"));
    }
    // The level is text, not a number, so that a test can send whatever it likes as the element's
    // content. The name and the OutputToken stay "G711" even when the token attribute is wrong,
    // which leaves the attribute as the only cause of a token refusal.
    Reply SetOutput(const std::string &token, const std::string &level) {
        return Op("SetAudioOutputConfiguration",
                  "<trt:Configuration token=\"" + token +
                      "\"><tt:Name>G711</tt:Name><tt:UseCount>1</tt:UseCount><tt:OutputToken>G711</tt:OutputToken>"
                      "<tt:OutputLevel>" + level + "</tt:OutputLevel></trt:Configuration>"
                      "<trt:ForcePersistence>true</trt:ForcePersistence>");
    }
};

TEST_F(AudioOutputsTest, OutputLevelIsStoredWithinZeroToHundredAndReported) {
    // 50 is a level that no row of the table stores, so the first accepted row has to change it to
    // pass.
    dc.audio_output_level = 50;
    struct Case {
        const char *token, *level;
        bool accepted;
        int stored;  // the level afterwards
    } cases[] = {
        {"G711", "100", true, 100}, {"G711", "0", true, 0},    {"G711", "101", false, 0},
        {"G711", "-1", false, 0},   {"G711", "77", true, 77},  {"g711", "10", false, 77},
        {"", "10", false, 77},      {"G711", "2147483647", false, 77},
    };
    // The rows share one device and depend on their order: a refused row expects the level that
    // the last accepted one left. 100 and then 0 are stored, 101 and -1 leave the 0, 77 is stored,
    // and the three refusals after it leave the 77.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.token) + " " + c.level);
        Reply r = SetOutput(c.token, c.level);
        if (c.accepted)
            EXPECT_EQ(r.status, 200) << r.body;
        else
            EXPECT_TRUE(HasFault(r, "ter:ConfigurationToken", "The ConfigurationToken is error.")) << r.body;
        EXPECT_EQ(dc.audio_output_level, c.stored);
    }
    // A request without any Configuration gets the same fault as a wrong token or level.
    EXPECT_TRUE(HasFault(Op("SetAudioOutputConfiguration", "<trt:ForcePersistence>true</trt:ForcePersistence>"),
                         "ter:ConfigurationToken", "The ConfigurationToken is error."));

    // Both readers must report the 77 left by the table above, so this part cannot be moved ahead
    // of the loop.
    Reply list = Op("GetAudioOutputConfigurations");
    EXPECT_EQ(Tokens(list.body), std::vector<std::string>{"G711"});
    EXPECT_EQ(ElementText(list.body, "OutputLevel"), "77");
    EXPECT_EQ(ElementText(list.body, "SendPrimacy"), "www.onvif.org/ver20/HalfDuplex/Auto");
    Reply one = Op("GetAudioOutputConfiguration", "<trt:ConfigurationToken>G711</trt:ConfigurationToken>");
    EXPECT_EQ(ElementText(one.body, "OutputLevel"), "77");
    EXPECT_EQ(ElementText(one.body, "OutputToken"), "G711");
}

TEST_F(AudioOutputsTest, OutputConfigurationNeedsTheExactToken) {
    // One token differs in case, one has the right token as its beginning, and the last request
    // has no token at all; the three share one fault, which speaks of a video source although an
    // audio output was asked for.
    for (const char *content : {"<trt:ConfigurationToken>g711</trt:ConfigurationToken>",
                                "<trt:ConfigurationToken>G7110</trt:ConfigurationToken>", ""}) {
        SCOPED_TRACE(content);
        EXPECT_TRUE(HasFault(Op("GetAudioOutputConfiguration", content), "ter:NoVideoSource",
                             "The requested VideoSource does not exist."));
    }
}

TEST_F(AudioOutputsTest, OutputOptionsWantEveryGivenTokenToBeTheOutputs) {
    // A null pointer leaves the element out of the request, which is a different case from sending
    // it empty.
    auto options = [&](const char *config, const char *profile) {
        std::string body;
        if (config) body += std::string("<trt:ConfigurationToken>") + config + "</trt:ConfigurationToken>";
        if (profile) body += std::string("<trt:ProfileToken>") + profile + "</trt:ProfileToken>";
        return Op("GetAudioOutputConfigurationOptions", body);
    };
    // Either token is enough alone, and the profile token is held against "G711" too, not against
    // the names of profiles.
    for (auto &ok : std::vector<std::pair<const char *, const char *>>{{"G711", nullptr}, {nullptr, "G711"}, {"G711", "G711"}}) {
        Reply r = options(ok.first, ok.second);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(ElementText(r.body, "OutputTokensAvailable"), "G711");
        EXPECT_EQ(ElementText(r.body, "SendPrimacyOptions"), "nothing");
        EXPECT_EQ(ElementText(r.body, "Min"), "0");
        EXPECT_EQ(ElementText(r.body, "Max"), "100");
    }
    // A request with no token is refused, and so is one where a single given token is wrong, even
    // if the other is right: "G711" with "profile0_0" fails. The reason says NULL in all four
    // cases.
    for (auto &bad : std::vector<std::pair<const char *, const char *>>{
             {nullptr, nullptr}, {"G711", "profile0_0"}, {"x", nullptr}, {"x", "G711"}}) {
        SCOPED_TRACE(std::string(bad.first ? bad.first : "-") + " / " + (bad.second ? bad.second : "-"));
        EXPECT_TRUE(HasFault(options(bad.first, bad.second), "ter:ConfigurationToken", "The ConfigurationToken is NULL."));
    }
}

TEST_F(AudioOutputsTest, DecoderIsTheOneG711WhateverTheToken) {
    Reply list = Op("GetAudioDecoderConfigurations");
    EXPECT_EQ(Tokens(list.body), std::vector<std::string>{"G711"});
    EXPECT_EQ(ElementText(list.body, "UseCount"), "1");
    // Unlike the output's reader, this one answers both a missing and an unknown token with the
    // same decoder.
    for (const char *content : {"", "<trt:ConfigurationToken>anything</trt:ConfigurationToken>"}) {
        Reply r = Op("GetAudioDecoderConfiguration", content);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(Tokens(r.body), std::vector<std::string>{"G711"});
        EXPECT_EQ(ElementText(r.body, "Name"), "G711");
    }
}

TEST_F(AudioOutputsTest, MetadataSetterStoresNothingAndRefusesOnlyTheInvalidTimeout) {
    // The timeout goes in as raw text, so a value that is no duration reaches the server as
    // written.
    auto set = [&](const std::string &timeout) {
        return Op("SetMetadataConfiguration",
                  "<trt:Configuration token=\"user0\"><tt:Name>user0</tt:Name><tt:UseCount>0</tt:UseCount>"
                  "<tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>0.0.0.0</tt:IPv4Address>"
                  "</tt:Address><tt:Port>0</tt:Port><tt:TTL>5</tt:TTL><tt:AutoStart>false</tt:AutoStart></tt:Multicast>"
                  "<tt:SessionTimeout>" + timeout + "</tt:SessionTimeout></trt:Configuration>"
                  "<trt:ForcePersistence>true</trt:ForcePersistence>");
    };
    EXPECT_EQ(set("PT10S").status, 200);
    EXPECT_TRUE(HasFault(set("invalid"), "ter:ConfigModify", "The ConfigurationToken error"));
    // Here a missing Configuration is accepted, where SetAudioOutputConfiguration refuses it.
    EXPECT_EQ(Op("SetMetadataConfiguration", "<trt:ForcePersistence>true</trt:ForcePersistence>").status, 200);

    for (const char *content : {"", "<trt:ProfileToken>whatever</trt:ProfileToken>"}) {
        Reply r = Op("GetCompatibleMetadataConfigurations", content);
        ASSERT_EQ(r.status, 200) << r.body;
        // The brackets around the vector are needed: without them the preprocessor would take the
        // comma between the two names as one between macro arguments. Lists of one name do
        // without.
        EXPECT_EQ(Tokens(r.body), (std::vector<std::string>{"user0", "user1"}));
        EXPECT_EQ(ElementText(r.body, "SessionTimeout"), "P1Y");
        EXPECT_TRUE(SchemaValid(r.raw));
        EXPECT_EQ(ElementText(r.body, "TTL"), "5");
        EXPECT_EQ(ElementText(r.body, "IPv4Address"), "0.0.0.0");
    }
}

}  // namespace

// Audio sources and audio source and encoder configurations over the wire, on
// a two-channel device: the codec choice written to the main stream's word
// and saved on that channel, refused values and failed reads that write
// nothing, and the token rules of the readers, lists and options.
#include <string.h>

#include <string>
#include <vector>

#include "frame/arena.h"
#include "frame/device_record.h"
#include "frame/dms.h"
#include "frame/request.h"
#include "soapH.h"
#include "tests/support/fixture.h"

namespace {

// The space at the end is part of the reason as sent. HasFault compares up to the closing tag, so
// a tidied string would match no reply.
const char kNoConfigReason[] = "The requested configuration does not exist. ";

// Wants the 400 status, the subcode and the reason together; subcode and reason are each bounded
// by markup, so neither can match as a part of a longer text.
bool HasFault(const Reply &r, const std::string &subcode, const std::string &reason) {
    return r.status == 400 && r.body.find("<SOAP-ENV:Value>" + subcode + "</SOAP-ENV:Value>") != std::string::npos &&
           r.body.find(">" + reason + "</SOAP-ENV:Text>") != std::string::npos;
}
bool IsNoConfig(const Reply &r) { return HasFault(r, "ter:NoConfig", kNoConfigReason); }
// -1 from an operation: no ONVIF fault of its own.
bool BareError(const Reply &r) { return r.result == -1 && r.body.find("End of file or no input") != std::string::npos; }

// Every value of one element, in document order.
std::vector<std::string> AllTexts(const std::string &xml, const std::string &name) {
    std::vector<std::string> out;
    // The pattern ":name>" occurs in opening and closing tags alike. An opening tag with
    // attributes does not match, so elements of that kind are not collected.
    for (size_t at = 0; (at = xml.find(":" + name + ">", at)) != std::string::npos; at += name.size()) {
        // The nearest "<" before the match starts its tag; a slash right after it marks a closing
        // tag, which holds no value.
        if (xml[xml.rfind('<', at) + 1] == '/') continue;
        // The 2 stands for the colon and the ">". In "<tt:Bitrate>8</tt:Bitrate>" the colon is at
        // 3 and the name has 7 letters, so the value starts at 3 + 7 + 2 = 12 and ends at the next
        // "<", at 13.
        size_t start = at + name.size() + 2, end = xml.find('<', start);
        out.push_back(xml.substr(start, end - start));
    }
    return out;
}
// Takes the attribute values in document order and keeps duplicates, so a comparison with a vector
// checks number and order as well as names. Both steps of 8 are the length of the pattern, which
// ends with the opening quote.
std::vector<std::string> Tokens(const std::string &xml) {
    std::vector<std::string> out;
    for (size_t at = 0; (at = xml.find(" token=\"", at)) != std::string::npos; at += 8)
        out.push_back(xml.substr(at + 8, xml.find('"', at + 8) - at - 8));
    return out;
}

// token_attr is the complete attribute with its leading space, as Token builds it, or an empty
// string for a Configuration without one. Only the token, the codec and the two numbers vary; the
// rest is filler that makes the element complete.
std::string EncoderConfig(const std::string &token_attr, const std::string &encoding, int bitrate, int rate) {
    return "<trt:Configuration" + token_attr + "><tt:Name>a</tt:Name><tt:UseCount>2</tt:UseCount><tt:Encoding>" +
           encoding + "</tt:Encoding><tt:Bitrate>" + std::to_string(bitrate) + "</tt:Bitrate><tt:SampleRate>" +
           std::to_string(rate) +
           "</tt:SampleRate><tt:Multicast><tt:Address><tt:Type>IPv4</tt:Type><tt:IPv4Address>239.1.2.3"
           "</tt:IPv4Address></tt:Address><tt:Port>0</tt:Port><tt:TTL>1</tt:TTL><tt:AutoStart>false</tt:AutoStart>"
           "</tt:Multicast><tt:SessionTimeout>PT30M</tt:SessionTimeout></trt:Configuration>"
           "<trt:ForcePersistence>true</trt:ForcePersistence>";
}
std::string Token(const std::string &t) { return " token=\"" + t + "\""; }

class AudioTest : public DeviceTest {
  protected:
    // The store's channel count is set ahead of the base SetUp and the device record's after it,
    // so that both say two channels when a test begins. With only one of them changed, token
    // checks and store reads would disagree about channel 1.
    void SetUp() override {
        store.channel_count = 2;
        DeviceTest::SetUp();
        dc.channel_count = 2;
    }
    Reply Op(const std::string &op, const std::string &content = "") {
        return Call(AuthEnvelope("<trt:" + op + ">" + content + "</trt:" + op + ">"));
    }
    // The defaults 8 and 16 are the pair the device accepts, so a test that passes neither is
    // about the token or the codec alone.
    Reply SetEncoder(const std::string &token_attr, const std::string &encoding, int bitrate = 8, int rate = 16) {
        return Op("SetAudioEncoderConfiguration", EncoderConfig(token_attr, encoding, bitrate, rate));
    }
    // Reads the store directly, not through a request. The check is an EXPECT because gtest's
    // ASSERT returns without a value and cannot stand in a function that returns a record.
    DMS_ENCODER_CFG Record(int channel) {
        DMS_ENCODER_CFG e;
        EXPECT_EQ(DmsStorePeek(DMS_NET_GET_ENCODER_CFG, channel, &e), 0);
        return e;
    }
    // Changes one word of the record it has just read and puts the whole back, so the other
    // settings of the channel stay as they were. A failed ASSERT leaves only this helper, not the
    // test that called it.
    void SetCodec(int channel, uint16_t code) {
        DMS_ENCODER_CFG e = Record(channel);
        e.main_stream.audio_codec = code;
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_ENCODER_CFG, channel, e), 0);
    }
    // Writes and saves of the encoder record since the log was cleared.
    std::vector<DmsStoreCall> Changes() {
        // Reads are left out on purpose: a refused request may look at the record, and an empty
        // result still proves that it changed nothing. The order of the calls is kept.
        std::vector<DmsStoreCall> out;
        for (const DmsStoreCall &c : DmsStoreCalls())
            if (c.command == DMS_NET_SET_ENCODER_CFG || c.command == DMS_NET_CMD_SAVE_PARAM) out.push_back(c);
        return out;
    }
    // Fills the slot of the client's own profile under the token "mine". Tests clear the exists
    // flag afterwards to get a deleted profile whose tokens are still in the record.
    void MakeCustom(const char *audio_source, const char *audio_encoder) {
        dc.custom_profile.exists = 1;
        CopyText(dc.custom_profile.token, "mine");
        CopyText(dc.custom_profile.audio_source_token, audio_source);
        CopyText(dc.custom_profile.audio_encoder_token, audio_encoder);
    }
};

TEST_F(AudioTest, CodecChoiceIsWrittenToTheMainStreamAndSavedOnThatChannel) {
    // Channel 1 has to start on the other codec, since a choice that is already held is not
    // written and the log below would stay empty.
    SetCodec(1, DMS_AUDIO_G726);
    DMS_ENCODER_CFG before = Record(1);
    // Cleared after the preparation and right before the request, so the changes counted below are
    // the request's own.
    DmsStoreClearCalls();

    Reply r = SetEncoder(Token("AudioEncoderConfiguration1"), "G711");
    ASSERT_EQ(r.status, 200) << r.body;
    DMS_ENCODER_CFG after = Record(1);
    EXPECT_EQ(after.main_stream.audio_codec, DMS_AUDIO_G711);
    // With the old codec put back into the copy, the two records must be equal byte for byte; a
    // change to any other field, the other streams' included, shows up in memcmp.
    after.main_stream.audio_codec = before.main_stream.audio_codec;
    EXPECT_EQ(memcmp(&before, &after, sizeof before), 0) << "only the main stream's codec word changes";
    std::vector<DmsStoreCall> changes = Changes();
    // An ASSERT, because the lines below index both entries. The write has to come before the
    // save, and both must name channel 1.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].command, DMS_NET_SET_ENCODER_CFG);
    EXPECT_EQ(changes[0].channel, 1);
    EXPECT_EQ(changes[1].command, DMS_NET_CMD_SAVE_PARAM);
    EXPECT_EQ(changes[1].channel, 1);
    EXPECT_EQ(Record(0).main_stream.audio_codec, DMS_AUDIO_G711);  // channel 0 untouched

    // back to G.726, then the same choice again: already held, nothing written
    ASSERT_EQ(SetEncoder(Token("AudioEncoderConfiguration1"), "G726").status, 200);
    EXPECT_EQ(Record(1).main_stream.audio_codec, DMS_AUDIO_G726);
    // The log still holds the write and save of the change to G726; without this the repeated
    // request could not be told from it.
    DmsStoreClearCalls();
    ASSERT_EQ(SetEncoder(Token("AudioEncoderConfiguration1"), "G726").status, 200);
    EXPECT_TRUE(Changes().empty());

    // the readers report what was chosen, per channel
    Reply list = Op("GetAudioEncoderConfigurations");
    EXPECT_EQ(Tokens(list.body), (std::vector<std::string>{"AudioEncoderConfiguration0", "AudioEncoderConfiguration1"}));
    // Channel 0 was left on G.711 and channel 1 ends on G.726, so a reader that took one channel's
    // record for both would fail here.
    EXPECT_EQ(AllTexts(list.body, "Encoding"), (std::vector<std::string>{"G711", "G726"}));
    EXPECT_EQ(AllTexts(list.body, "Bitrate"), (std::vector<std::string>{"8", "8"}));
    EXPECT_EQ(AllTexts(list.body, "SampleRate"), (std::vector<std::string>{"16", "16"}));
}

TEST_F(AudioTest, SetWithoutTokenChangesChannelZero) {
    // Both channels are on G.711 before the request, so the G.726 found afterwards on channel 0
    // and not on 1 shows where a request without a token lands.
    SetCodec(0, DMS_AUDIO_G711);
    ASSERT_EQ(SetEncoder("", "G726").status, 200);
    EXPECT_EQ(Record(0).main_stream.audio_codec, DMS_AUDIO_G726);
    EXPECT_EQ(Record(1).main_stream.audio_codec, DMS_AUDIO_G711);
}

TEST_F(AudioTest, HostileEncoderValuesAreRefusedAndNothingIsWritten) {
    // Each row has a single fault and is otherwise acceptable. The rows with an empty token_attr
    // aim at channel 0, which holds G.711, and all but the last of the table ask for G726, so a
    // value wrongly let through would change the record.
    struct Case {
        const char *what;
        std::string token_attr, encoding;
        int bitrate, rate;
    } cases[] = {
        {"other prefix", Token("VideoEncoderConfiguration0_0"), "G726", 8, 16},
        {"channel beyond the device", Token("AudioEncoderConfiguration2"), "G726", 8, 16},
        {"negative channel", Token("AudioEncoderConfiguration-1"), "G726", 8, 16},
        {"overflowing channel", Token("AudioEncoderConfiguration99999999999999999999"), "G726", 8, 16},
        {"bit rate the device lacks", "", "G726", 16, 16},
        {"sample rate the device lacks", "", "G726", 8, 8},
        {"codec the device lacks", "", "AAC", 8, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for every row, so that a write is reported under the row that caused it.
        DmsStoreClearCalls();
        EXPECT_TRUE(IsNoConfig(SetEncoder(c.token_attr, c.encoding, c.bitrate, c.rate)));
        EXPECT_TRUE(Changes().empty());
        // This looks at channel 0 only; a write to another channel is caught by the empty change
        // list above.
        EXPECT_EQ(Record(0).main_stream.audio_codec, DMS_AUDIO_G711);
    }
    SCOPED_TRACE("no Configuration");
    EXPECT_TRUE(IsNoConfig(Op("SetAudioEncoderConfiguration", "<trt:ForcePersistence>true</trt:ForcePersistence>")));
}

TEST_F(AudioTest, FailedReadWritesNothingBack) {
    // The setter reads the record, changes one word and writes it all back. After a failed read it
    // has to stop, or it would overwrite the channel's settings with a record that was never
    // filled.
    DmsStoreFailCommand(DMS_NET_GET_ENCODER_CFG, -1);
    DmsStoreClearCalls();
    EXPECT_TRUE(BareError(SetEncoder(Token("AudioEncoderConfiguration1"), "G726")));
    EXPECT_TRUE(Changes().empty());

    // the readers show the zeroed record as G.711 and go on
    SetCodec(1, DMS_AUDIO_G726);
    Reply r = Op("GetAudioEncoderConfiguration", "<trt:ConfigurationToken>AudioEncoderConfiguration1</trt:ConfigurationToken>");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(ElementText(r.body, "Encoding"), "G711");
}

TEST_F(AudioTest, EncoderConfigurationByTokenAndTheClientProfilesSlot) {
    SetCodec(1, DMS_AUDIO_G726);
    // No token means channel 0, which is on G.711; channel 1 was set to G.726 so that the two
    // replies can be told apart.
    Reply r = Op("GetAudioEncoderConfiguration");
    EXPECT_EQ(Tokens(r.body), std::vector<std::string>{"AudioEncoderConfiguration0"});
    EXPECT_EQ(ElementText(r.body, "UseCount"), "2");
    EXPECT_EQ(ElementText(r.body, "SessionTimeout"), "PT30M");
    EXPECT_EQ(ElementText(r.body, "IPv4Address"), "239.1.2.3");

    // In turn the prefix of another kind of configuration, a channel one past the last of the two,
    // and a negative number.
    for (const char *t : {"AudioSourceConfiguration0", "AudioEncoderConfiguration2", "AudioEncoderConfiguration-1"}) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(IsNoConfig(Op("GetAudioEncoderConfiguration",
                                  std::string("<trt:ConfigurationToken>") + t + "</trt:ConfigurationToken>")));
    }

    // the slot's configuration is answered as the profile shows it, one use more
    MakeCustom("AudioSourceConfiguration1", "AudioEncoderConfiguration1");
    r = Op("GetAudioEncoderConfiguration", "<trt:ConfigurationToken>AudioEncoderConfiguration1</trt:ConfigurationToken>");
    EXPECT_EQ(Tokens(r.body), std::vector<std::string>{"AudioEncoderConfiguration1"});
    EXPECT_EQ(ElementText(r.body, "Encoding"), "G726");
    EXPECT_EQ(ElementText(r.body, "UseCount"), "3");
    // Only the flag is cleared and the slot still names the configuration, so the count falls from
    // 3 back to 2 because of the flag and not the token.
    dc.custom_profile.exists = 0;
    r = Op("GetAudioEncoderConfiguration", "<trt:ConfigurationToken>AudioEncoderConfiguration1</trt:ConfigurationToken>");
    EXPECT_EQ(ElementText(r.body, "UseCount"), "2");
}

TEST_F(AudioTest, SourceConfigurationsAndTheirUseCounts) {
    Reply list = Op("GetAudioSourceConfigurations");
    EXPECT_EQ(Tokens(list.body), (std::vector<std::string>{"AudioSourceConfiguration0", "AudioSourceConfiguration1"}));
    EXPECT_EQ(AllTexts(list.body, "SourceToken"), (std::vector<std::string>{"AudioSource0", "AudioSource1"}));
    // With no client profile the count is 2 on both channels; the slot made further down adds one
    // to the configuration it names.
    EXPECT_EQ(AllTexts(list.body, "UseCount"), (std::vector<std::string>{"2", "2"}));

    Reply one = Op("GetAudioSourceConfiguration");
    EXPECT_EQ(Tokens(one.body), std::vector<std::string>{"AudioSourceConfiguration0"});
    for (const char *t : {"VideoSourceConfiguration0", "AudioSourceConfiguration2", "AudioSourceConfiguration-3"}) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(IsNoConfig(Op("GetAudioSourceConfiguration",
                                  std::string("<trt:ConfigurationToken>") + t + "</trt:ConfigurationToken>")));
    }
    // The two slots name different channels, which shows that only the audio source slot counts
    // here: configuration 1 goes to 3 while configuration 0 stays at 2, although the encoder slot
    // ends in 0.
    MakeCustom("AudioSourceConfiguration1", "AudioEncoderConfiguration0");
    one = Op("GetAudioSourceConfiguration", "<trt:ConfigurationToken>AudioSourceConfiguration1</trt:ConfigurationToken>");
    EXPECT_EQ(ElementText(one.body, "UseCount"), "3");
    one = Op("GetAudioSourceConfiguration", "<trt:ConfigurationToken>AudioSourceConfiguration0</trt:ConfigurationToken>");
    EXPECT_EQ(ElementText(one.body, "UseCount"), "2");
}

TEST_F(AudioTest, SetSourceConfigurationChecksTokensAndStoresNothing) {
    // Either token may be missing but not both, and each refused prefix or number is tried with
    // the other token absent or valid. When both are given, the source's number is the one held
    // against the two channels: configuration 0 with source 2 is refused, configuration 2 with
    // source 1 is accepted.
    struct Case {
        const char *token, *source;
        bool accepted;
    } cases[] = {
        {"AudioSourceConfiguration1", nullptr, true},
        {nullptr, "AudioSource0", true},
        {"AudioSourceConfiguration0", "AudioSource2", false},  // the source's number wins
        {"AudioSourceConfiguration2", "AudioSource1", true},
        {nullptr, nullptr, false},
        {"VideoSourceConfiguration0", nullptr, false},
        {"AudioSourceConfiguration0", "VideoSource0", false},
        {"AudioSourceConfiguration-1", nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(Str(c.token)) + " / " + Str(c.source));
        // A null token or source leaves out the attribute or the element, which is not the same as
        // sending it empty.
        std::string body = std::string("<trt:Configuration") + (c.token ? Token(c.token) : "") +
                           "><tt:Name>a</tt:Name><tt:UseCount>1</tt:UseCount>" +
                           (c.source ? std::string("<tt:SourceToken>") + c.source + "</tt:SourceToken>" : "") +
                           "</trt:Configuration><trt:ForcePersistence>true</trt:ForcePersistence>";
        DmsStoreClearCalls();
        Reply r = Op("SetAudioSourceConfiguration", body);
        if (c.accepted)
            EXPECT_EQ(r.status, 200) << r.body;
        else
            EXPECT_TRUE(HasFault(r, "ter:ConfigModify", kNoConfigReason)) << r.body;
        EXPECT_TRUE(Changes().empty());
        // Stronger than the empty change list: the encoder record is not even read, for accepted
        // and refused rows alike.
        for (const DmsStoreCall &call : DmsStoreCalls()) EXPECT_NE(call.command, DMS_NET_GET_ENCODER_CFG);
    }
    EXPECT_TRUE(HasFault(Op("SetAudioSourceConfiguration", "<trt:ForcePersistence>true</trt:ForcePersistence>"),
                         "ter:ConfigModify", kNoConfigReason));
}

TEST_F(AudioTest, CompatibleListsByProfileToken) {
    auto source = [&](const std::string &t) {
        return Op("GetCompatibleAudioSourceConfigurations", "<trt:ProfileToken>" + t + "</trt:ProfileToken>");
    };
    auto encoder = [&](const std::string &t) {
        return Op("GetCompatibleAudioEncoderConfigurations", "<trt:ProfileToken>" + t + "</trt:ProfileToken>");
    };
    // The first number of a profile token is the channel and the second the stream, so
    // "profile1_1" gives configuration 1. The use count is 0 in this list, where the plain list
    // reports 2.
    Reply r = source("profile1_1");
    EXPECT_EQ(Tokens(r.body), std::vector<std::string>{"AudioSourceConfiguration1"});
    EXPECT_EQ(ElementText(r.body, "UseCount"), "0");
    EXPECT_EQ(Tokens(source("axxonA").body), std::vector<std::string>{"AudioSourceConfiguration0"});
    // no device call follows the source list, so its channel is not checked
    EXPECT_EQ(Tokens(source("profile5_0").body), std::vector<std::string>{"AudioSourceConfiguration5"});
    r = encoder("profile1_0");
    EXPECT_EQ(Tokens(r.body), std::vector<std::string>{"AudioEncoderConfiguration1"});
    EXPECT_EQ(ElementText(r.body, "UseCount"), "2");
    // The same token that gives a source list fails here, as the encoder list needs the record of
    // channel 5 and the device has two channels.
    EXPECT_TRUE(BareError(encoder("profile5_0")));

    // "profile0" lacks the second number and "MyProfile" is neither a built-in token nor the
    // client's; both get the bare error, not the fault that a missing token gets below.
    for (const char *t : {"profile0", "MyProfile"}) {
        SCOPED_TRACE(t);
        EXPECT_TRUE(BareError(source(t)));
        EXPECT_TRUE(BareError(encoder(t)));
    }
    for (const char *op : {"GetCompatibleAudioSourceConfigurations", "GetCompatibleAudioEncoderConfigurations"})
        EXPECT_TRUE(HasFault(Op(op), "ter:ConfigurationToken", "The ConfigurationToken is NULL. ")) << op;

    // the client's token: empty while its profile is gone, else its slots
    MakeCustom("AudioSourceConfiguration1", "AudioEncoderConfiguration1");
    // The slot keeps its token, so "mine" is still recognised and answered with an empty list; an
    // unknown token would be an error.
    dc.custom_profile.exists = 0;
    // Both requests run while the list is built, before the first check, and both therefore see
    // the cleared flag.
    for (const Reply &empty : {source("mine"), encoder("mine")}) {
        EXPECT_EQ(empty.status, 200);
        EXPECT_TRUE(Tokens(empty.body).empty()) << empty.body;
    }
    dc.custom_profile.exists = 1;
    EXPECT_EQ(Tokens(source("mine").body), std::vector<std::string>{"AudioSourceConfiguration1"});
    EXPECT_EQ(Tokens(encoder("mine").body), std::vector<std::string>{"AudioEncoderConfiguration1"});
    // An emptied slot in an existing profile is again a success with no entries, so a client can
    // tell it from a bad token.
    dc.custom_profile.audio_encoder_token[0] = '\0';  // removed from the profile
    r = encoder("mine");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(Tokens(r.body).empty());
}

TEST_F(AudioTest, SourceOptionsNameTheChannelsSource) {
    // Null leaves the element out, so that each token can be tried alone, together with the other,
    // or not at all.
    auto options = [&](const char *profile, const char *config) {
        std::string body;
        if (config) body += std::string("<trt:ConfigurationToken>") + config + "</trt:ConfigurationToken>";
        if (profile) body += std::string("<trt:ProfileToken>") + profile + "</trt:ProfileToken>";
        return Op("GetAudioSourceConfigurationOptions", body);
    };
    EXPECT_EQ(ElementText(options(nullptr, nullptr).body, "InputTokensAvailable"), "AudioSource0");
    // The channel of a profile token is not held against the device's two, so channel 5 still gets
    // a source name.
    EXPECT_EQ(ElementText(options("profile5_0", nullptr).body, "InputTokensAvailable"), "AudioSource5");
    EXPECT_EQ(ElementText(options(nullptr, "AudioSourceConfiguration1").body, "InputTokensAvailable"), "AudioSource1");
    EXPECT_EQ(ElementText(options("profile1_1", "AudioSourceConfiguration1").body, "InputTokensAvailable"),
              "AudioSource1");
    MakeCustom("AudioSourceConfiguration0", "AudioEncoderConfiguration0");
    // In order: a profile and a configuration on different channels, the client's own profile
    // although it exists and its source slot is filled, a profile token without its second number,
    // a configuration token without a number, and one with the wrong prefix.
    const char *refused[][2] = {{"profile0_0", "AudioSourceConfiguration1"},
                                {"mine", nullptr},
                                {"profile0", nullptr},
                                {nullptr, "AudioSourceConfiguration"},
                                {nullptr, "VideoSourceConfiguration0"}};
    for (auto &c : refused) {
        SCOPED_TRACE(std::string(Str(c[0])) + " / " + Str(c[1]));
        EXPECT_TRUE(BareError(options(c[0], c[1])));
    }
}

TEST_F(AudioTest, EncoderOptionsAreTheTwoCodecsOnEveryChannel) {
    auto options = [&](const char *profile, const char *config) {
        std::string body;
        if (config) body += std::string("<trt:ConfigurationToken>") + config + "</trt:ConfigurationToken>";
        if (profile) body += std::string("<trt:ProfileToken>") + profile + "</trt:ProfileToken>";
        return Op("GetAudioEncoderConfigurationOptions", body);
    };
    // A channel the device does not have still gets the options, since they are the same for every
    // channel.
    Reply r = options("profile5_1", nullptr);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(AllTexts(r.body, "Encoding"), (std::vector<std::string>{"G711", "G726"}));
    // Each codec brings two lists of one entry, 8 for the bit rate and 16 for the sample rate, the
    // pair that SetEncoder sends by default; two codecs make four items.
    EXPECT_EQ(AllTexts(r.body, "Items"), (std::vector<std::string>{"8", "16", "8", "16"}));

    MakeCustom("AudioSourceConfiguration0", "AudioEncoderConfiguration1");
    dc.custom_profile.exists = 0;
    // A deleted client profile is a fault of its own here, while the compatible lists answer it
    // with an empty list.
    EXPECT_TRUE(HasFault(options("mine", nullptr), "ter:ProfileToken", "The ProfileToken is not existing"));
    dc.custom_profile.exists = 1;
    // For the client's profile the configuration token has to be the one in its encoder slot:
    // number 1 is answered, and number 0, a valid token otherwise, is refused on the next line.
    EXPECT_EQ(AllTexts(options("mine", "AudioEncoderConfiguration1").body, "Encoding").size(), 2u);
    EXPECT_TRUE(BareError(options("mine", "AudioEncoderConfiguration0")));
    EXPECT_TRUE(BareError(options(nullptr, "AudioEncoderConfigurationX")));
    // "Other" is not the client's token "mine", so it gets the bare error and not the fault for a
    // profile that is gone.
    EXPECT_TRUE(BareError(options("Other", nullptr)));
}

// The dispatcher hands trt:GetAudioSources to the device I/O operation, so
// the media one is called directly.
TEST(AudioSourcesTest, MediaListHasOneSourcePerChannel) {
    struct soap *soap = soap_new();
    DeviceContext dc;
    // Zeroed first, so that no client profile and no other leftover state takes part; the channel
    // count is the one field given a value.
    memset(&dc, 0, sizeof dc);
    dc.channel_count = 3;
    RequestContext rc;
    memset(&rc, 0, sizeof rc);
    rc.devctx = &dc;
    // The operation finds the device through soap->user and the request context's devctx, so both
    // links have to be in place before the call.
    soap->user = &rc;
    _trt__GetAudioSources req;
    _trt__GetAudioSourcesResponse resp;
    memset(&resp, 0, sizeof resp);
    ASSERT_EQ(__trt__GetAudioSources(soap, &req, &resp), 0);
    // An ASSERT, so that a short list ends the test before the loop can index past its end.
    ASSERT_EQ(resp.__sizeAudioSources, 3);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(std::string(resp.AudioSources[i].token), "AudioSource" + std::to_string(i));
        EXPECT_EQ(resp.AudioSources[i].Channels, 1);
    }
    // soap_end releases the data the context manages, which may include the list and its tokens,
    // so it has to follow the last look at the response; soap_free then releases the context
    // itself.
    soap_end(soap);
    soap_free(soap);
}

}  // namespace

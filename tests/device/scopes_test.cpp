// Discovery mode and scopes: the reported list, the three configurable slots
// filled, matched and emptied, permanent and hostile scope texts refused with
// nothing written, the channel name converted within its field both ways, and
// no record written back after a failed read.
#include <string.h>

#include <string>
#include <vector>

#include "frame/arena.h"
#include "frame/dms.h"
#include "sim/dms_store.h"
#include "tests/support/fixture.h"

namespace {

// Requests and replies carry scopes with this prefix, but the slots store only what follows it:
// "location/hall" in a slot is reported as the prefix plus "location/hall".
const std::string kPrefix = "onvif://www.onvif.org/";

// The refusal's three nested fault codes as one text, so a search for it checks their order and
// nesting as well as their names.
const char kScopeOverwrite[] =
    "<SOAP-ENV:Value>SOAP-ENV:Sender</SOAP-ENV:Value><SOAP-ENV:Subcode><SOAP-ENV:Value>ter:OperationProhibited"
    "</SOAP-ENV:Value><SOAP-ENV:Subcode><SOAP-ENV:Value>ter:ScopeOverwrite</SOAP-ENV:Value>";

// GB2312 and UTF-8 forms of the same two characters.
const char kGbName[] = "\xC3\xC5\xB6\xAB";
// Six bytes here against four in GB2312, so a conversion changes the length and field limits must
// hold on the converted text.
const char kUtf8Name[] = "\xE9\x97\xA8\xE4\xB8\x9C";

// The items go in unescaped, which lets a test pass markup such as an empty CDATA section as an
// item.
std::string Items(const char *op, const char *element, const std::vector<std::string> &items) {
    std::string body = std::string("<tds:") + op + ">";
    for (const std::string &item : items) body += std::string("<tds:") + element + ">" + item + "</tds:" + element + ">";
    return body + "</tds:" + op + ">";
}

// Commands of the last request that change the device.
std::vector<uint32_t> Writes() {
    std::vector<uint32_t> out;
    for (const DmsStoreCall &c : DmsStoreCalls()) {
        const DmsCommandInfo *info = DmsCommandFind(c.command);
        // Reads are dropped, so an empty result means that the request changed nothing. A command
        // that DmsCommandFind does not know is skipped too.
        if (info && info->kind != DMS_KIND_READ) out.push_back(c.command);
    }
    return out;
}

// The writes of a request that changes the ONVIF record alone: set, then save. Comparing the whole
// list also rules out a repeated write or one to the OSD record.
const std::vector<uint32_t> kOnvifWrite = {DMS_NET_SET_ONVIF_CFG, DMS_NET_CMD_SAVE_PARAM};

class ScopesTest : public DeviceTest {
  protected:
    // Clears the recorded calls so that Writes covers this request only. It leaves dc.host_action
    // alone, so a test that checks it a second time must set it to 0 first.
    Reply Op(const std::string &body) {
        DmsStoreClearCalls();
        return Call(AuthEnvelope(body));
    }
    Reply Add(const std::vector<std::string> &items) { return Op(Items("AddScopes", "ScopeItem", items)); }
    Reply Remove(const std::vector<std::string> &items) { return Op(Items("RemoveScopes", "ScopeItem", items)); }
    // SetScopes names its list elements Scopes, where the other two operations use ScopeItem.
    Reply Set(const std::vector<std::string> &items) { return Op(Items("SetScopes", "Scopes", items)); }

    // Reads the record straight from the store, without a request. Peek and Poke both address a
    // record by the command that reads it.
    DMS_ONVIF_CFG Onvif() {
        DMS_ONVIF_CFG cfg;
        EXPECT_EQ(DmsStorePeek(DMS_NET_GET_ONVIF_CFG, 0, &cfg), 0);
        return cfg;
    }
    // Changes a copy of the current record so that its other fields keep their values. The slots
    // are zeroed first, so no tail of an older, longer text stays behind.
    void SetSlots(const char *a, const char *b, const char *c) {
        DMS_ONVIF_CFG cfg = Onvif();
        memset(cfg.scopes, 0, sizeof cfg.scopes);
        CopyText(cfg.scopes[0], a);
        CopyText(cfg.scopes[1], b);
        CopyText(cfg.scopes[2], c);
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_ONVIF_CFG, 0, cfg), 0);
    }
    // All three slots in stored order, empty ones included, so tests can check positions too. The
    // length is bounded because a slot may hold no NUL.
    std::vector<std::string> Slots() {
        DMS_ONVIF_CFG cfg = Onvif();
        std::vector<std::string> out;
        for (const auto &slot : cfg.scopes) out.push_back(std::string(slot, strnlen(slot, sizeof slot)));
        return out;
    }
    DMS_OSD_CFG Osd() {
        DMS_OSD_CFG osd;
        EXPECT_EQ(DmsStorePeek(DMS_NET_GET_OSD_CFG, 0, &osd), 0);
        return osd;
    }
    // Takes bytes and a length, not a C string, so that a test can fill the field with no NUL at
    // all. The length must not exceed the field.
    void SetChannelName(const void *bytes, size_t n) {
        DMS_OSD_CFG osd = Osd();
        memset(osd.channel_name, 0, sizeof osd.channel_name);
        memcpy(osd.channel_name, bytes, n);
        ASSERT_EQ(DmsStorePoke(DMS_NET_GET_OSD_CFG, 0, osd), 0);
    }
    // The stored bytes, which are GB2312; GetScopes reports the same name in UTF-8.
    std::string ChannelName() {
        DMS_OSD_CFG osd = Osd();
        return std::string(osd.channel_name, strnlen(osd.channel_name, sizeof osd.channel_name));
    }
    // "Fixed:item" for every scope GetScopes reports, in order.
    std::vector<std::string> Scopes() {
        Reply r = Op("<tds:GetScopes/>");
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<std::string> out;
        // Each entry is cut at its own closing tag, so ScopeDef and ScopeItem are read from the
        // same scope; at + 1 moves the search past the current hit.
        for (size_t at = r.body.find("<tds:Scopes>"); at != std::string::npos; at = r.body.find("<tds:Scopes>", at + 1)) {
            std::string scope = r.body.substr(at, r.body.find("</tds:Scopes>", at) - at);
            out.push_back(ElementText(scope, "ScopeDef") + ":" + ElementText(scope, "ScopeItem"));
        }
        return out;
    }
    // The scopes reported ahead of the slots, in reply order. The name is the only configurable
    // one and sits at index 4, which tests use to pick it out.
    std::vector<std::string> BuiltIn(const std::string &name) {
        return {"Fixed:" + kPrefix + "type/video_encoder", "Fixed:" + kPrefix + "type/audio_encoder",
                "Fixed:" + kPrefix + "type/ptz",           "Fixed:" + kPrefix + "hardware/IPCAM",
                "Configurable:" + kPrefix + "name/" + name, "Fixed:" + kPrefix + "Profile/Streaming"};
    }
    // Must follow the refused request directly, as Writes sees only the last one. dc.host_action
    // has to be 0 before that request, since a value left by an earlier success would fail here.
    void ExpectRefused(const Reply &r, const std::string &what) {
        EXPECT_EQ(r.status, 400) << what;
        EXPECT_NE(r.body.find(kScopeOverwrite), std::string::npos) << what << ": " << r.body;
        EXPECT_TRUE(Writes().empty()) << what;
        EXPECT_EQ(dc.host_action, 0) << what;
    }
};

TEST_F(ScopesTest, ReportsBuiltInScopesThenUsedSlotsInOrder) {
    SetSlots("", "", "");
    SetChannelName("Gate", 4);
    EXPECT_EQ(Scopes(), BuiltIn("Gate"));

    // The free slot in the middle is skipped and leaves no empty entry in the list.
    SetSlots("location/hall", "", "owner/x");
    std::vector<std::string> expected = BuiltIn("Gate");
    expected.push_back("Configurable:" + kPrefix + "location/hall");
    expected.push_back("Configurable:" + kPrefix + "owner/x");
    EXPECT_EQ(Scopes(), expected);

    SetSlots("a", "b", "c");
    // Six built-in scopes and three slots.
    EXPECT_EQ(Scopes().size(), 9u);
}

TEST_F(ScopesTest, ReportedTextsStayWithinTheirFields) {
    DMS_ONVIF_CFG cfg = Onvif();
    memset(cfg.scopes, 'S', sizeof cfg.scopes);  // no NUL in any slot
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_ONVIF_CFG, 0, cfg), 0);
    std::string long_name(64, 'N');  // no NUL in the channel name
    SetChannelName(long_name.data(), long_name.size());
    // Fields filled to the last byte are reported as 63 characters, so neither text runs on into
    // what follows it in the record.
    std::vector<std::string> expected = BuiltIn(std::string(63, 'N'));
    for (int i = 0; i < 3; i++) expected.push_back("Configurable:" + kPrefix + std::string(63, 'S'));
    EXPECT_EQ(Scopes(), expected);
}

TEST_F(ScopesTest, ChannelNameIsReportedInUtf8) {
    SetChannelName(kGbName, strlen(kGbName));
    EXPECT_EQ(Scopes()[4], "Configurable:" + kPrefix + "name/" + kUtf8Name);
    // a name the host cannot convert still gives a valid list
    SetChannelName("\xFF\xFF", 2);
    std::vector<std::string> scopes = Scopes();
    ASSERT_EQ(scopes.size(), 7u);  // the six built in, then the store's one slot
    // Only the start is compared, as the text after it depends on what the host's conversion makes
    // of the bytes.
    EXPECT_EQ(scopes[4].find("Configurable:" + kPrefix + "name/"), 0u);
}

// The two records are treated differently: without the OSD record the whole request fails, while
// without the ONVIF record the list is still sent, just without slots.
TEST_F(ScopesTest, UnreadableDeviceRecords) {
    DmsStoreFailCommand(DMS_NET_GET_OSD_CFG, -1);
    EXPECT_EQ(Op("<tds:GetScopes/>").status, 400);
    // Lifted before the next failure is set, so that only one record is unreadable at a time.
    DmsStoreClearFailures();
    // the digest check reads the ONVIF record first; the failed read of the
    // operation lists no configurable scope
    DmsStoreFailCommand(DMS_NET_GET_ONVIF_CFG, -1);
    EXPECT_EQ(Scopes(), BuiltIn("IPCamera"));
}

TEST_F(ScopesTest, AddFillsTheFirstFreeSlotAndTellsTheHost) {
    SetSlots("a", "", "");
    Reply r = Add({kPrefix + "location/hall"});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(HasElement(r.body, "AddScopesResponse"));
    EXPECT_EQ(Slots(), (std::vector<std::string>{"a", "location/hall", ""}));
    EXPECT_EQ(Writes(), kOnvifWrite);
    EXPECT_EQ(dc.host_action, HOST_ACTION_SCOPES_CHANGED);

    // already stored: nothing changes, but it is written and announced again
    dc.host_action = 0;
    // Both scopes are found in their slots whatever their order in the request, so the last free
    // slot stays free.
    ASSERT_EQ(Add({kPrefix + "location/hall", kPrefix + "a"}).status, 200);
    EXPECT_EQ(Slots(), (std::vector<std::string>{"a", "location/hall", ""}));
    EXPECT_EQ(Writes(), kOnvifWrite);
    EXPECT_EQ(dc.host_action, HOST_ACTION_SCOPES_CHANGED);

    // the bare prefix matches the free slot and adds nothing
    ASSERT_EQ(Add({kPrefix}).status, 200);
    EXPECT_EQ(Slots(), (std::vector<std::string>{"a", "location/hall", ""}));

    // a list that repeats a new scope stores it once
    ASSERT_EQ(Add({kPrefix + "x", kPrefix + "x"}).status, 200);
    // The second x finds the slot that the first one has just filled: items are matched against
    // the list as changed so far, not as it was read.
    EXPECT_EQ(Slots(), (std::vector<std::string>{"a", "location/hall", "x"}));
}

TEST_F(ScopesTest, AddBeyondThreeSlotsWritesNothing) {
    SetSlots("a", "", "");
    // With "a" stored, b and c would fit and d would not. The two that fit are not kept either.
    ExpectRefused(Add({kPrefix + "b", kPrefix + "c", kPrefix + "d"}), "fourth scope");
    EXPECT_EQ(Slots(), (std::vector<std::string>{"a", "", ""}));
    SetSlots("a", "b", "c");
    // The bare prefix leaves an empty text, which passes only by matching a free slot; here there
    // is none.
    ExpectRefused(Add({kPrefix}), "bare prefix with no free slot");
}

TEST_F(ScopesTest, PermanentAndHostileScopesAreRefusedWhole) {
    SetSlots("keep", "", "");
    const std::vector<std::string> refused = {
        kPrefix + "type/x",      kPrefix + "hardware/x", kPrefix + "Profile/x", kPrefix + "name/x",
        kPrefix + "nameless",    "http://example.com/location/hall", "onvif://www.onvif.org",
        "",                      "<![CDATA[]]>",
    };
    for (const std::string &item : refused) {
        // A valid item comes first, so the unchanged slots show that nothing is stored until the
        // whole list has passed.
        ExpectRefused(Add({kPrefix + "first", item}), "add " + item);
        ExpectRefused(Remove({kPrefix + "keep", item}), "remove " + item);
        EXPECT_EQ(Slots(), (std::vector<std::string>{"keep", "", ""})) << item;
    }
    // a nil item carries no text at all
    const std::string nil =
        "<tds:ScopeItem xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:nil=\"true\"/>";
    ExpectRefused(Op("<tds:AddScopes><tds:ScopeItem>" + kPrefix + "first</tds:ScopeItem>" + nil + "</tds:AddScopes>"),
                  "nil add");
    ExpectRefused(Op("<tds:SetScopes><tds:Scopes>" + kPrefix + "first</tds:Scopes>" +
                     "<tds:Scopes xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:nil=\"true\"/>"
                     "</tds:SetScopes>"),
                  "nil set");
    EXPECT_EQ(Slots(), (std::vector<std::string>{"keep", "", ""}));
}

TEST_F(ScopesTest, LongScopesAreKeptCutAndStillFoundAgain) {
    SetSlots("", "", "");
    const std::string rest(300, 'L');
    // Of the 300 characters the slot keeps 63. The later Add and Remove send all 300 again, so
    // they find the slot only if the text is cut before it is compared.
    ASSERT_EQ(Add({kPrefix + rest}).status, 200);
    EXPECT_EQ(Slots(), (std::vector<std::string>{std::string(63, 'L'), "", ""}));
    ASSERT_EQ(Add({kPrefix + rest}).status, 200);
    EXPECT_EQ(Slots(), (std::vector<std::string>{std::string(63, 'L'), "", ""})) << "stored twice";
    ASSERT_EQ(Remove({kPrefix + rest}).status, 200);
    EXPECT_EQ(Slots(), (std::vector<std::string>{"", "", ""}));
}

TEST_F(ScopesTest, RemoveEmptiesTheSlotThatHoldsTheScope) {
    SetSlots("a", "b", "c");
    Reply r = Remove({kPrefix + "c", kPrefix + "a"});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(HasElement(r.body, "RemoveScopesResponse"));
    // The slots are not closed up: "b" stays in the second one, with a free slot on either side.
    EXPECT_EQ(Slots(), (std::vector<std::string>{"", "b", ""}));
    EXPECT_EQ(Writes(), kOnvifWrite);
    EXPECT_EQ(dc.host_action, HOST_ACTION_SCOPES_CHANGED);

    // The successful removal left its value here, and ExpectRefused needs 0.
    dc.host_action = 0;
    // The first "b" empties the slot, so the second finds nothing and the whole request is
    // refused, which leaves "b" stored.
    ExpectRefused(Remove({kPrefix + "b", kPrefix + "b"}), "the same scope twice");
    ExpectRefused(Remove({kPrefix + "missing"}), "a scope no slot holds");
    // Unlike in AddScopes, the empty text does not match a free slot here, although two are free.
    ExpectRefused(Remove({kPrefix}), "the bare prefix");
    EXPECT_EQ(Slots(), (std::vector<std::string>{"", "b", ""}));
}

// The list replaces every configurable scope, the slots beyond it emptied,
// and the host is told so that discovery announces the new set.
TEST_F(ScopesTest, SetReplacesEveryConfigurableScopeAndTheNameAndAnnounces) {
    SetSlots("a", "b", "c");
    SetChannelName("Gate", 4);
    Reply r = Set({kPrefix + "b"});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(HasElement(r.body, "SetScopesResponse"));
    // The new list is stored from the first slot on, so "b" moves there from the second.
    EXPECT_EQ(Slots(), (std::vector<std::string>{"b", "", ""}));
    EXPECT_EQ(Writes(), kOnvifWrite);
    EXPECT_EQ(dc.host_action, HOST_ACTION_SCOPES_CHANGED);
    std::vector<std::string> expected = BuiltIn("Gate");
    expected.push_back("Configurable:" + kPrefix + "b");
    EXPECT_EQ(Scopes(), expected);

    dc.host_action = 0;
    SetSlots("a", "b", "c");
    DMS_OSD_CFG osd = Osd();
    // Switched off beforehand, so that the 1 found below shows that setting a name also turns its
    // display on.
    osd.show_name = 0;
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_OSD_CFG, 0, osd), 0);
    ASSERT_EQ(Set({kPrefix + "name/Old", kPrefix + "x", kPrefix + "name/Gate", kPrefix + "y"}).status, 200);
    EXPECT_EQ(ChannelName(), "Gate") << "the last name wins";
    EXPECT_EQ(Osd().show_name, 1);
    // The OSD record is written before the ONVIF record, and a single save follows both.
    EXPECT_EQ(Writes(), (std::vector<uint32_t>{DMS_NET_SET_OSD_CFG, DMS_NET_SET_ONVIF_CFG, DMS_NET_CMD_SAVE_PARAM}));
    // Names take no slot, so x and y stand next to each other although a name came between them.
    EXPECT_EQ(Slots(), (std::vector<std::string>{"x", "y", ""}));
    EXPECT_EQ(Scopes()[4], "Configurable:" + kPrefix + "name/Gate");
    EXPECT_EQ(dc.host_action, HOST_ACTION_SCOPES_CHANGED);

    // a name alone leaves no configurable slot
    ASSERT_EQ(Set({kPrefix + "name/Gate"}).status, 200);
    EXPECT_EQ(Slots(), (std::vector<std::string>{"", "", ""}));

    // The name is what follows "name", less one slash if there is one: "name//Gate" keeps its
    // second slash and "nameGate" loses nothing. With nothing left, the channel name is emptied.
    const struct {
        const char *rest;
        const char *name;
    } names[] = {{"nameGate", "Gate"}, {"name//Gate", "/Gate"}, {"name/", ""}, {"name", ""}};
    for (const auto &n : names) {
        ASSERT_EQ(Set({kPrefix + n.rest}).status, 200) << n.rest;
        EXPECT_EQ(ChannelName(), n.name) << n.rest;
    }
}

// In both lists the new name and some valid scopes come before the item that fails. As the OSD
// record would be written first, "Keep" shows that the whole list is checked before any write.
TEST_F(ScopesTest, SetThatFailsChangesNeitherRecord) {
    SetSlots("a", "b", "c");
    SetChannelName("Keep", 4);
    // The name does not count towards the limit; it is the four others that do not fit three
    // slots.
    ExpectRefused(Set({kPrefix + "name/New", kPrefix + "1", kPrefix + "2", kPrefix + "3", kPrefix + "4"}),
                  "four configurable scopes");
    ExpectRefused(Set({kPrefix + "name/New", kPrefix + "1", kPrefix + "type/x"}), "a permanent scope");
    EXPECT_EQ(Slots(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(ChannelName(), "Keep");
}

TEST_F(ScopesTest, NewChannelNameIsConvertedWithinItsField) {
    ASSERT_EQ(Set({kPrefix + "name/" + kUtf8Name}).status, 200);
    EXPECT_EQ(ChannelName(), kGbName);

    // 40 two-byte characters: cut to whole characters within 63 bytes
    std::string many;
    // Twenty times two characters: 120 bytes in UTF-8 and 80 in GB2312, too long for the field
    // either way.
    for (int i = 0; i < 20; i++) many += kUtf8Name;
    ASSERT_EQ(Set({kPrefix + "name/" + many}).status, 200);
    std::string stored = ChannelName();
    EXPECT_LE(stored.size(), 63u);
    EXPECT_GT(stored.size(), 50u);
    // 63 is odd and each character takes two bytes, so a cut between characters stores at most 62.
    EXPECT_EQ(stored.size() % 2, 0u);
    EXPECT_EQ(stored.substr(0, 4), kGbName);

    // a name with no GB2312 form would wipe the channel name: refused
    SetChannelName("Keep", 4);
    DmsStoreClearCalls();
    Reply r = Set({kPrefix + "x", kPrefix + "name/\xF0\x9F\x98\x80"});
    // Checked by hand and not with ExpectRefused, because this fault is InvalidArgVal and not
    // ScopeOverwrite.
    EXPECT_EQ(r.status, 400) << r.body;
    EXPECT_NE(r.body.find("ter:InvalidArgVal"), std::string::npos) << r.body;
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(ChannelName(), "Keep");
}

// An empty list succeeds without a write or a notice to the host, whereas adding a scope that is
// already stored does both.
TEST_F(ScopesTest, EmptyListsTouchNothing) {
    for (const char *op : {"AddScopes", "RemoveScopes", "SetScopes"}) {
        Reply r = Op(std::string("<tds:") + op + "/>");
        EXPECT_EQ(r.status, 200) << op << ": " << r.body;
        EXPECT_TRUE(Writes().empty()) << op;
        EXPECT_EQ(dc.host_action, 0) << op;
    }
}

TEST_F(ScopesTest, FailedReadWritesNothingBack) {
    SetSlots("a", "", "");
    SetChannelName("Keep", 4);
    const std::vector<std::string> ops = {
        Items("AddScopes", "ScopeItem", {kPrefix + "b"}),
        Items("RemoveScopes", "ScopeItem", {kPrefix + "a"}),
        Items("SetScopes", "Scopes", {kPrefix + "b", kPrefix + "name/New"}),
        "<tds:SetDiscoveryMode><tds:DiscoveryMode>NonDiscoverable</tds:DiscoveryMode></tds:SetDiscoveryMode>",
    };
    // Starts at 1 so that a NonDiscoverable request that reached it despite the failed read would
    // show.
    dc.discoverable = 1;
    for (uint32_t failing : {DMS_NET_GET_ONVIF_CFG, DMS_NET_GET_OSD_CFG}) {
        DmsStoreFailCommand(failing, -1);
        for (const std::string &body : ops) {
            // Each operation needs the ONVIF record, but only the SetScopes request, which carries
            // a name, is expected to fail on the OSD record. The other three are skipped in that
            // round.
            bool reads_failing = failing == DMS_NET_GET_ONVIF_CFG || body.find("SetScopes") != std::string::npos;
            if (!reads_failing) continue;
            Reply r = Op(body);
            EXPECT_EQ(r.status, 400) << body;
            EXPECT_TRUE(Writes().empty()) << body;
            EXPECT_EQ(dc.host_action, 0) << body;
            EXPECT_EQ(dc.discoverable, 1) << body;
        }
        // Lifted so that the second round fails on the OSD record alone.
        DmsStoreClearFailures();
    }
    EXPECT_EQ(Slots(), (std::vector<std::string>{"a", "", ""}));
    EXPECT_EQ(ChannelName(), "Keep");
}

TEST_F(ScopesTest, DiscoveryModeIsStoredAndHandedToTheHost) {
    Reply r = Op("<tds:SetDiscoveryMode><tds:DiscoveryMode>NonDiscoverable</tds:DiscoveryMode></tds:SetDiscoveryMode>");
    ASSERT_EQ(r.status, 200) << r.body;
    // The mode is kept twice, in the stored record and in dc, and both must change with the
    // request.
    EXPECT_EQ(Onvif().discoverable, 0u);
    EXPECT_EQ(dc.discoverable, 0);
    EXPECT_EQ(Writes(), kOnvifWrite);
    EXPECT_EQ(ElementText(Op("<tds:GetDiscoveryMode/>").body, "DiscoveryMode"), "NonDiscoverable");

    ASSERT_EQ(Op("<tds:SetDiscoveryMode><tds:DiscoveryMode>Discoverable</tds:DiscoveryMode></tds:SetDiscoveryMode>").status,
              200);
    EXPECT_EQ(Onvif().discoverable, 1u);
    EXPECT_EQ(dc.discoverable, 1);

    // any word above 1 reads as discoverable
    DMS_ONVIF_CFG cfg = Onvif();
    // Poked into the store because SetDiscoveryMode itself stores only 0 or 1 here.
    cfg.discoverable = 7;
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_ONVIF_CFG, 0, cfg), 0);
    EXPECT_EQ(ElementText(Op("<tds:GetDiscoveryMode/>").body, "DiscoveryMode"), "Discoverable");
}

}  // namespace

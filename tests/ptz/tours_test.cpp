// Preset tours against the stand-in store: slot life (create, modify,
// remove), spot conversion with its bounds and defaults, the tour token and
// profile rules, start and stop, the descriptions read back, and device
// refusals failing the call.
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frame/arena.h"
#include "tests/ptz/preset_fixture.h"
#include "tests/support/slow_builds.h"

namespace {

// The trailing space belongs to the reason. HasFault looks for the text between ">" and the
// closing Text tag, so the whole string has to match and trimming it would break every check that
// uses it.
const char kProfileMissing[] = "The requested profile does not exist. ";
const char kTourMissing[] = "The requested PresetTourToken does not exist.";

// speed is raw XML placed inside tt:Speed, while stay is plain duration text. An empty argument
// leaves its element out altogether, which is how the tests reach the default speed and dwell.
std::string Spot(const std::string &preset, const std::string &speed = "", const std::string &stay = "") {
    std::string s = "<tt:TourSpot><tt:PresetDetail><tt:PresetToken>" + preset + "</tt:PresetToken></tt:PresetDetail>";
    if (!speed.empty()) s += "<tt:Speed>" + speed + "</tt:Speed>";
    if (!stay.empty()) s += "<tt:StayTime>" + stay + "</tt:StayTime>";
    return s + "</tt:TourSpot>";
}

// y stays at 2 while x varies, so an expected speed of 7 or 3 can only have come from x.
std::string PanTilt(const std::string &x) { return "<tt:PanTilt x=\"" + x + "\" y=\"2\"/>"; }

class TourTest : public PtzTest {
  protected:
    // An empty token leaves the attribute out, so "" here means a tour with no token rather than
    // one with an empty token. Empty spots send a tour without any TourSpot, which frees the slot.
    Reply Modify(const std::string &token, const std::string &spots, const char *profile = "profile0_0") {
        std::string tour = "<tptz:PresetTour" + (token.empty() ? "" : " token=\"" + token + "\"") +
                           "><tt:Status><tt:State>Idle</tt:State></tt:Status><tt:AutoStart>false</tt:AutoStart>"
                           "<tt:StartingCondition/>" + spots + "</tptz:PresetTour>";
        return Call(AuthEnvelope("<tptz:ModifyPresetTour>" + Profile(profile) + tour + "</tptz:ModifyPresetTour>"));
    }
    // A null token omits the PresetTourToken element, while "" sends it empty; both are cases the
    // token rules test needs. extra follows the token, inside the operation element.
    Reply ByToken(const char *op, const char *profile, const char *token, const std::string &extra = "") {
        std::string t = token ? "<tptz:PresetTourToken>" + std::string(token) + "</tptz:PresetTourToken>" : "";
        return Call(AuthEnvelope(std::string("<tptz:") + op + ">" + Profile(profile) + t + extra + "</tptz:" + op + ">"));
    }
    Reply Create(const char *profile = "profile0_0") {
        return Call(AuthEnvelope("<tptz:CreatePresetTour>" + Profile(profile) + "</tptz:CreatePresetTour>"));
    }
    Reply List(const char *profile = "profile0_0") {
        return Call(AuthEnvelope("<tptz:GetPresetTours>" + Profile(profile) + "</tptz:GetPresetTours>"));
    }
    Reply Options(const char *profile = "profile0_0") {
        return Call(AuthEnvelope("<tptz:GetPresetTourOptions>" + Profile(profile) + "</tptz:GetPresetTourOptions>"));
    }
    Reply Operate(const char *token, const char *operation) {
        return ByToken("OperatePresetTour", "profile0_0", token,
                       std::string("<tptz:Operation>") + operation + "</tptz:Operation>");
    }
    // Null means a request without a ProfileToken element. The test comes before the string is
    // built because a std::string must not be constructed from a null pointer.
    static std::string Profile(const char *profile) {
        return profile ? std::string("<tptz:ProfileToken>") + profile + "</tptz:ProfileToken>" : "";
    }
    // Reads the channel's tours straight from the store, not through a request, so a test can
    // compare what was written with what was answered. The check is an EXPECT because a fatal
    // assertion cannot be used in a function that returns a value.
    DMS_CRUISE_CFG Tours(int channel = 0) {
        DMS_CRUISE_CFG cfg;
        EXPECT_EQ(DmsStorePeek(DMS_NET_GET_CRUISE_CFG, channel, &cfg), 0);
        return cfg;
    }
    // Replaces the whole tour record of channel 0, so callers start from a copy taken with Tours()
    // and change single fields. A failing ASSERT here leaves only this helper, not the test that
    // called it.
    void PokeTours(const DMS_CRUISE_CFG &cfg) { ASSERT_EQ(DmsStorePoke(DMS_NET_GET_CRUISE_CFG, 0, cfg), 0); }
};

TEST_F(TourTest, CreateTakesTheFirstFreeSlotUntilAllFiveAreTaken) {
    for (int i = 0; i < 5; i++) {
        Reply r = Create();
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(ElementText(r.body, "PresetTourToken"), "tour" + std::to_string(i));
        DMS_CRUISE_INFO slot = Tours().tours[i];
        EXPECT_EQ(slot.created, 1);
        // A created tour has no spots yet, so the created flag alone marks the slot as taken.
        // Without it the next pass would get the same slot again.
        EXPECT_EQ(slot.count, 0);
        EXPECT_EQ(slot.index, i);
    }
    EXPECT_TRUE(HasFault(Create(), "SOAP-ENV:Sender", "ter:TooManyPresetTours",
                         "There is not enough space in the device to create the new preset tour to the profile"));
    // With all five slots taken, removing tour2 leaves one gap in the middle. The next creation
    // has to return tour2, which shows that the search starts from the lowest slot and does not
    // continue after the last one used.
    EXPECT_EQ(ByToken("RemovePresetTour", "profile0_0", "tour2").status, 200);
    EXPECT_EQ(ElementText(Create().body, "PresetTourToken"), "tour2");
    // a tour modified to no spots is free again
    ASSERT_EQ(Modify("tour4", "").status, 200);
    // tour4 had its created flag set and no spots. Modifying it to no spots has to clear that flag
    // too, or all five slots would still count as taken and this creation would be refused.
    EXPECT_EQ(ElementText(Create().body, "PresetTourToken"), "tour4");
}

// The device answers the slot read slowly: creations side by side would all
// find the same free slot unless they are serialised.
TEST_F(TourTest, ConcurrentCreationsTakeDistinctSlots) {
    // profile1_0 needs a second channel; in the token and profile rules test, which does not call
    // this, the same profile is refused. The tours are therefore read back from channel 1 at the
    // end.
    UseChannels(2);
    DmsStoreDelayCommand(DMS_NET_GET_CRUISE_CFG, 30);
    const int kClients = 8;
    // Sized before the threads start, so each thread writes its own element and the vector never
    // reallocates under them.
    std::vector<Reply> replies(kClients);
    std::vector<std::thread> clients;
    // i is captured by value because the loop goes on changing it while earlier threads may still
    // be starting.
    for (int i = 0; i < kClients; i++) clients.emplace_back([this, &replies, i] { replies[i] = Create("profile1_0"); });
    for (std::thread &t : clients) t.join();
    DmsStoreDelayCommand(DMS_NET_GET_CRUISE_CFG, 0);

    std::set<std::string> tokens;
    int refused = 0;
    for (const Reply &r : replies) {
        if (r.status == 200) {
            // insert reports false for a token already in the set, so two clients given the same
            // slot fail here even though both were answered with 200.
            EXPECT_TRUE(tokens.insert(ElementText(r.body, "PresetTourToken")).second) << r.body;
        } else {
            EXPECT_TRUE(HasFault(r, "SOAP-ENV:Sender", "ter:TooManyPresetTours",
                                 "There is not enough space in the device to create the new preset tour to the profile"))
                << r.body;
            refused++;
        }
    }
    EXPECT_EQ(tokens, (std::set<std::string>{"tour0", "tour1", "tour2", "tour3", "tour4"}));
    // Eight clients compete for five slots, so exactly three must be refused.
    EXPECT_EQ(refused, kClients - 5);
    for (int i = 0; i < 5; i++) EXPECT_EQ(Tours(1).tours[i].created, 1) << i;
}

// A modification that arrives while a creation is between its read and its
// write is not overwritten by the creation: the modification is sent once
// the creation's read is logged, the store then holding its answer back for
// longer than the modification takes to arrive.
TEST_F(TourTest, AModificationDuringACreationIsKept) {
    DmsStoreDelayCommand(DMS_NET_GET_CRUISE_CFG, NativeOrSlow(150, 1000));
    // Emptied before the creator starts, so a slot read found in the log can only be the
    // creation's own.
    DmsStoreClearCalls();
    Reply created;
    std::thread creator([this, &created] { created = Create(); });
    auto creation_read = [] {
        for (const DmsStoreCall &c : DmsStoreCalls())
            if (c.command == DMS_NET_GET_CRUISE_CFG) return true;
        return false;
    };
    // The wait is bounded at 30000 sleeps of at least 1 ms each, so a creation that never reads
    // cannot hang the test. The modification must not go out earlier, or it could finish before
    // the creation has read anything.
    for (int waited_ms = 0; !creation_read() && waited_ms < 30000; waited_ms++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Reply modified = Modify("tour0", Spot("5"));
    // created is written by the other thread and may be read only after the join.
    creator.join();
    DmsStoreDelayCommand(DMS_NET_GET_CRUISE_CFG, 0);
    ASSERT_EQ(created.status, 200) << created.body;
    ASSERT_EQ(modified.status, 200) << modified.body;
    DMS_CRUISE_INFO slot = Tours().tours[0];
    // A creation that wrote back its older read after the modification would leave tour0 with no
    // spots. One spot with preset 5 shows that the modification was applied after the creation had
    // finished.
    ASSERT_EQ(slot.count, 1);
    EXPECT_EQ(slot.points[0].preset, 5);
}

TEST_F(TourTest, SpotsConvertWithTheirBoundsAndDefaults) {
    // Speed drops its fraction and is kept only strictly between 1 and 8: 7.9 gives 7 and 1.5
    // gives 1, but 1.0 and 8.0 both give the default 4. The stay is rounded to whole seconds first
    // and then must lie in 1 to 60, or it becomes 10: PT59.5S gives 60, while PT0.4S rounds to 0
    // and gives 10. Values out of range are replaced, not refused.
    struct Case {
        std::string speed, stay;
        int speed_byte, dwell;
    } cases[] = {
        {PanTilt("7.9"), "PT1S", 7, 1},
        {PanTilt("1.5"), "PT60S", 1, 60},
        {PanTilt("1.0"), "PT1M", 4, 60},
        {PanTilt("8.0"), "PT61S", 4, 10},
        {PanTilt("-3"), "PT0S", 4, 10},
        {PanTilt("NaN"), "P1D", 4, 10},
        {PanTilt("INF"), "PT0.4S", 4, 10},  // rounds to 0 s, out of range
        {PanTilt("3"), "PT1.5S", 3, 2},     // the nearest second, never the fraction's digits
        {PanTilt("3"), "PT59.5S", 3, 60},
        {PanTilt("3"), "PT1M0.4S", 3, 60},
        {PanTilt("1e30"), "-PT5S", 4, 10},
        {"<tt:Zoom x=\"3.2\"/>", "PT59S", 3, 59},
        {PanTilt("2.5") + "<tt:Zoom x=\"6\"/>", "", 2, 10},  // PanTilt first; no StayTime
        {"", "PT99999999999999999999S", 4, 10},
    };
    std::string spots;
    // Presets are numbered from 1 in table order, so the check of points[j].preset against j + 1
    // also proves that the spots keep their order.
    for (size_t j = 0; j < sizeof cases / sizeof cases[0]; j++)
        spots += Spot(std::to_string(j + 1), cases[j].speed, cases[j].stay);
    ClearLogs();
    ASSERT_EQ(Modify("tour1", spots).status, 200);
    DMS_CRUISE_INFO slot = Tours().tours[1];
    ASSERT_EQ(slot.count, sizeof cases / sizeof cases[0]);
    EXPECT_EQ(slot.index, 1);
    // The slot was never created, yet the modification is accepted. Its spots alone make it a
    // tour, and the created flag stays 0.
    EXPECT_EQ(slot.created, 0);
    for (size_t j = 0; j < sizeof cases / sizeof cases[0]; j++) {
        EXPECT_EQ(slot.points[j].preset, j + 1);
        EXPECT_EQ(slot.points[j].speed, cases[j].speed_byte) << j;
        EXPECT_EQ(slot.points[j].dwell, cases[j].dwell) << j;
    }
}

TEST_F(TourTest, RefusedSpotsLeaveTheSlotUnchanged) {
    // Gives the slot a known content, preset 5, that differs from the preset 1 sent with each
    // refused request.
    ASSERT_EQ(Modify("tour0", Spot("5")).status, 200);
    const std::string kInvalid = "The suggested PresetTour includes  invalid parameter(s)";
    const std::string refused[] = {
        Spot("0"), Spot("256"), Spot("abc"), Spot("-1"), Spot("99999999999"),
        "<tt:TourSpot><tt:PresetDetail><tt:Home>true</tt:Home></tt:PresetDetail></tt:TourSpot>",
        "<tt:TourSpot><tt:PresetDetail><tt:PresetToken/></tt:PresetDetail></tt:TourSpot>",
        // a StayTime that is no duration at all
        Spot("2", "", "garbage"), Spot("2", "", "PT-5S"), Spot("2", "", "P1S"), Spot("2", "", "PT5"),
    };
    for (const std::string &bad : refused) {
        ClearLogs();
        // A valid spot comes before the bad one, so this also checks that one bad spot refuses the
        // whole tour rather than storing the spots before it.
        EXPECT_TRUE(HasFault(Modify("tour0", Spot("1") + bad), "SOAP-ENV:Sender", "ter:InvalidPresetTour", kInvalid))
            << bad;
        EXPECT_FALSE(Called(DMS_NET_SET_CRUISE_INFO)) << bad;
    }
    EXPECT_EQ(Tours().tours[0].count, 1);
    EXPECT_EQ(Tours().tours[0].points[0].preset, 5);

    // 31 spots are the most a request may carry, although the descriptions test reads 32 back from
    // a full record. The 32nd spot gives a Receiver fault, unlike the Sender fault for a bad spot,
    // and nothing is written. Preset 255 is the highest accepted; 256 is refused above.
    std::string spots;
    for (int j = 0; j < 31; j++) spots += Spot("255");
    EXPECT_EQ(Modify("tour3", spots).status, 200) << "31 spots fit";
    EXPECT_EQ(Tours().tours[3].count, 31);
    ClearLogs();
    Reply r = Modify("tour3", spots + Spot("1"));
    EXPECT_TRUE(HasFault(r, "SOAP-ENV:Receiver", "ter:TooManyPresets", "Too many TourSpots are included in the PresetTour."));
    EXPECT_FALSE(Called(DMS_NET_SET_CRUISE_INFO));
}

TEST_F(TourTest, TourTokenAndProfileRules) {
    // tour token: "tour" then a number 0..4, trailing text ignored
    static const struct {
        const char *token;
        bool accepted;
    } tokens[] = {
        {"tour0", true}, {"tour4", true}, {"tour 3", true}, {"tour+2x", true}, {"tour5", false},
        {"tour-1", false}, {"tour", false}, {"tourX", false}, {"Tour1", false}, {"1", false},
        {"tour99999999999", false}, {"", false},
    };
    for (const auto &t : tokens) {
        for (const char *op : {"RemovePresetTour", "OperatePresetTour", "GetPresetTour"}) {
            ClearLogs();
            // Stop is used because it succeeds on a slot without spots, so accepted tokens answer
            // 200 here. Start on an empty slot is refused by the device and would hide the result
            // of the token check.
            std::string extra = std::string(op) == "OperatePresetTour" ? "<tptz:Operation>Stop</tptz:Operation>" : "";
            Reply r = ByToken(op, "profile0_0", t.token, extra);
            if (t.accepted) {
                EXPECT_EQ(r.status, 200) << op << " " << t.token << r.body;
            } else {
                EXPECT_TRUE(HasFault(r, "SOAP-ENV:Sender", "ter:NoToken", kTourMissing)) << op << " " << t.token;
                // A bad token must be refused before any preset, tour or PTZ command reaches the
                // store.
                EXPECT_FALSE(TouchedPtz());
            }
        }
        Reply r = Modify(t.token, "");
        if (!t.accepted) EXPECT_TRUE(HasFault(r, "SOAP-ENV:Sender", "ter:NoToken", kTourMissing)) << t.token;
    }
    EXPECT_TRUE(HasFault(ByToken("GetPresetTour", "profile0_0", nullptr), "SOAP-ENV:Sender", "ter:NoToken", kTourMissing));
    EXPECT_TRUE(HasFault(Modify("", ""), "SOAP-ENV:Sender", "ter:NoToken", kTourMissing)) << "no token attribute";

    // profile: the list operations tell NoConfig from NoProfile, the others do not
    for (const char *profile : {(const char *)nullptr, "MyProfile", "profile1_0", "profile-1"}) {
        // Create and List answer NoProfile when the token is absent and NoConfig when it is
        // present but unusable. The remaining operations answer NoProfile for both.
        const char *list_fault = profile ? "ter:NoConfig" : "ter:NoProfile";
        ClearLogs();
        EXPECT_TRUE(HasFault(Create(profile), "SOAP-ENV:Sender", list_fault, kProfileMissing)) << Str(profile);
        EXPECT_TRUE(HasFault(List(profile), "SOAP-ENV:Sender", list_fault, kProfileMissing)) << Str(profile);
        EXPECT_TRUE(HasFault(Options(profile), "SOAP-ENV:Sender", "ter:NoProfile", kProfileMissing));
        EXPECT_TRUE(HasFault(Modify("tour0", Spot("1"), profile), "SOAP-ENV:Sender", "ter:NoProfile", kProfileMissing));
        // tour9 is itself out of range, so getting NoProfile rather than NoToken proves the order
        // of the two checks.
        for (const char *op : {"RemovePresetTour", "GetPresetTour", "OperatePresetTour"})
            EXPECT_TRUE(HasFault(ByToken(op, profile, "tour9"), "SOAP-ENV:Sender", "ter:NoProfile", kProfileMissing))
                << op << " " << Str(profile) << ": the profile is examined first";
        EXPECT_FALSE(TouchedPtz());
    }
}

TEST_F(TourTest, OperateStartsAndStopsAndRefusesTheRest) {
    ASSERT_EQ(Modify("tour2", Spot("1")).status, 200);
    ClearLogs();
    EXPECT_EQ(Operate("tour2", "Start").status, 200);
    EXPECT_EQ(Operate("tour2", "Stop").status, 200);
    // Only the accepted controls are taken, so two records mean that the store carried out both
    // the start and the stop.
    auto sent = SentPtzControls(true);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].rec.command, (uint32_t)DMS_PTZ_CMD_START_CRUISE);
    // The parameter is the number from the token, counted from 0: tour2 is sent as 2.
    EXPECT_EQ(sent[0].rec.parameter, 2);
    EXPECT_EQ(sent[1].rec.command, (uint32_t)DMS_PTZ_CMD_STOP_CRUISE);
    EXPECT_EQ(sent[1].rec.parameter, 2);
    for (const char *op : {"Pause", "Extended"}) {
        ClearLogs();
        EXPECT_TRUE(HasFault(Operate("tour2", op), "SOAP-ENV:Sender", "ter:ActivationFailed",
                             "The requested operation is not supported."));
        EXPECT_FALSE(TouchedPtz());
    }
    // an empty slot is started anyway: the device refuses, and that fails the call
    ClearLogs();
    EXPECT_TRUE(BareError(Operate("tour0", "Start")));
    // Read from the log of all calls, not just the accepted ones, because the refused start
    // appears only there.
    ASSERT_EQ(SentPtzControls().size(), 1u);
    EXPECT_EQ(SentPtzControls()[0].rec.command, (uint32_t)DMS_PTZ_CMD_START_CRUISE);
}

TEST_F(TourTest, DescriptionsReportSlotsSpotsAndTouring) {
    ASSERT_EQ(Create().status, 200);  // tour0 created, no spots
    ASSERT_EQ(Modify("tour1", Spot("3", PanTilt("5"), "PT7S") + Spot("9") + Spot("12", PanTilt("2"), "PT1M")).status, 200);
    DMS_CRUISE_CFG cfg = Tours();
    cfg.touring = 1;
    cfg.running_tour = 1;
    // Counted from 0, so 2 is the third spot of tour1, the one with preset 12.
    cfg.current_spot = 2;
    PokeTours(cfg);

    Reply r = List();
    ASSERT_EQ(r.status, 200) << r.body;
    size_t tours = 0;
    // at++ steps past the start of the last match, so find does not return it again. The space
    // after the name keeps longer element names that begin the same way out of the count.
    for (size_t at = 0; (at = r.body.find("<tptz:PresetTour ", at)) != std::string::npos; at++) tours++;
    EXPECT_EQ(tours, 5u);
    for (int i = 0; i < 5; i++)
        EXPECT_NE(r.body.find("token=\"tour" + std::to_string(i) + "\"><tt:Name>tour" + std::to_string(i) + "</tt:Name>"),
                  std::string::npos);
    // The single stored speed, 2, comes back as pan, tilt and zoom alike. The stay sent as PT1M
    // comes back as PT60S, because only the number of seconds is stored.
    const std::string spot12 =
        "<tt:PresetDetail><tt:PresetToken>12</tt:PresetToken></tt:PresetDetail><tt:Speed><tt:PanTilt x=\"2\" y=\"2\">"
        "</tt:PanTilt><tt:Zoom x=\"2\"></tt:Zoom></tt:Speed><tt:StayTime>PT60S</tt:StayTime>";
    EXPECT_NE(r.body.find("<tt:State>Touring</tt:State><tt:CurrentTourSpot>" + spot12), std::string::npos) << r.body;
    // Preset 9 was sent without speed or stay, so it reports the defaults, 4 here and PT10S below.
    EXPECT_NE(r.body.find("<tt:PresetToken>9</tt:PresetToken></tt:PresetDetail><tt:Speed><tt:PanTilt x=\"4\" y=\"4\">"),
              std::string::npos);
    EXPECT_NE(r.body.find("<tt:StayTime>PT10S</tt:StayTime>"), std::string::npos);
    size_t idle = 0;
    for (size_t at = 0; (at = r.body.find("<tt:State>Idle</tt:State>", at)) != std::string::npos; at++) idle++;
    EXPECT_EQ(idle, 4u);

    Reply one = ByToken("GetPresetTour", "profile0_0", "tour1");
    ASSERT_EQ(one.status, 200);
    EXPECT_EQ(ElementText(one.body, "Name"), "tour1");
    // The closing TourSpot tag ties this match to the tour's own list of spots; the copy in the
    // status ends with CurrentTourSpot instead.
    EXPECT_NE(one.body.find(spot12 + "</tt:TourSpot>"), std::string::npos);

    // the created tour without spots describes nothing
    Reply empty = ByToken("GetPresetTour", "profile0_0", "tour0");
    ASSERT_EQ(empty.status, 200);
    // GetPresetTour gives no name for a slot without spots, although the list above names all five
    // slots, tour0 included.
    EXPECT_FALSE(HasElement(empty.body, "Name"));
    EXPECT_FALSE(HasElement(empty.body, "TourSpot"));
    EXPECT_EQ(ElementText(empty.body, "AutoStart"), "false");

    // a current spot past the tour's spots names none
    cfg.current_spot = 3;
    PokeTours(cfg);
    r = ByToken("GetPresetTour", "profile0_0", "tour1");
    // With three spots the valid positions are 0 to 2. For position 3 the status has to close
    // right after the state, with no CurrentTourSpot.
    EXPECT_NE(r.body.find("<tt:State>Touring</tt:State></tt:Status>"), std::string::npos) << r.body;
    // 200 is below the false count of 250, so comparing it with the count alone would not catch
    // it; the capacity of the record has to limit it as well.
    cfg.current_spot = 200;
    cfg.tours[1].count = 250;  // more spots than the record holds
    PokeTours(cfg);
    r = List();
    EXPECT_EQ(r.status, 200);
    size_t spots = 0;
    for (size_t at = 0; (at = r.body.find("<tt:TourSpot>", at)) != std::string::npos; at++) spots++;
    // The count of 250 is cut to the 32 spots a record holds. The other four tours have none, so
    // all 32 belong to tour1.
    EXPECT_EQ(spots, 32u);
}

TEST_F(TourTest, OptionsListTheChannelsPresets) {
    DMS_ALL_PRESET list;
    memset(&list, 0, sizeof list);
    list.count = 3;
    list.numbers[0] = 7;
    list.numbers[1] = 2;
    // The number is printed as a signed 32-bit value: 4000000000 - 4294967296 = -294967296, the
    // token expected below.
    list.numbers[2] = 4000000000u;  // not a preset number, still one token
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_ALL_PRESET, 0, list), 0);
    Reply r = Options();
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_NE(r.body.find("<tt:AutoStart>false</tt:AutoStart><tt:StartingCondition><tt:RecurringTime>"
                          "<tt:Min>32</tt:Min><tt:Max>1920</tt:Max></tt:RecurringTime></tt:StartingCondition>"),
              std::string::npos) << r.body;
    EXPECT_NE(r.body.find("<tt:PresetToken>7</tt:PresetToken><tt:PresetToken>2</tt:PresetToken>"
                          "<tt:PresetToken>-294967296</tt:PresetToken>"),
              std::string::npos);
    // The same 1 to 60 seconds that the spot conversion accepts.
    EXPECT_NE(r.body.find("<tt:StayTime><tt:Min>PT1S</tt:Min><tt:Max>PT60S</tt:Max></tt:StayTime>"), std::string::npos);

    // The three numbers stay in the record, so this shows that count decides what is listed, not
    // the leftover entries.
    list.count = 0;
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_ALL_PRESET, 0, list), 0);
    r = Options();
    EXPECT_EQ(r.status, 200);
    EXPECT_FALSE(HasElement(r.body, "PresetToken"));
}

TEST_F(TourTest, DeviceRefusalsFailTheTourOperations) {
    // The failure stays in force for all the calls that follow, until DmsStoreClearFailures.
    DmsStoreFailCommand(DMS_NET_GET_CRUISE_CFG, -3);
    ClearLogs();
    EXPECT_TRUE(BareError(Create()));
    EXPECT_FALSE(Called(DMS_NET_SET_CRUISE_INFO)) << "no slot written after a failed read";
    EXPECT_TRUE(BareError(List()));
    EXPECT_TRUE(BareError(ByToken("GetPresetTour", "profile0_0", "tour0")));
    DmsStoreClearFailures();

    DmsStoreFailCommand(DMS_NET_GET_ALL_PRESET, -3);
    EXPECT_TRUE(BareError(Options()));
    DmsStoreClearFailures();

    // a refused slot write is the tour lost: not answered as success
    DmsStoreFailCommand(DMS_NET_SET_CRUISE_INFO, -1);
    // The read succeeds this time and only the write is refused, so this covers the second of the
    // creation's two device calls.
    EXPECT_TRUE(BareError(Create()));
    EXPECT_TRUE(BareError(Modify("tour0", Spot("1"))));
    EXPECT_TRUE(BareError(ByToken("RemovePresetTour", "profile0_0", "tour0")));
    DmsStoreClearFailures();
    // None of the three refused writes may have changed the slot.
    EXPECT_EQ(Tours().tours[0].count, 0);
    EXPECT_EQ(Tours().tours[0].created, 0);

    // The slot needs a spot, because the device refuses to start an empty one anyway. With a spot
    // stored, the failures below come from the refused control command.
    ASSERT_EQ(Modify("tour0", Spot("1")).status, 200);
    DmsStoreFailCommand(DMS_NET_CMD_PTZ_CONTROL, -1);
    EXPECT_TRUE(BareError(Operate("tour0", "Start")));
    EXPECT_TRUE(BareError(Operate("tour0", "Stop")));
}

}  // namespace

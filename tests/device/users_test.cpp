// ONVIF users: the listing, user slots filled and freed, clashes and requests
// that do not fit refused whole, missing users, names and passwords kept
// within their fields, and each operation whole under concurrent requests.
#include <dlfcn.h>
#include <string.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frame/arena.h"
#include "frame/dms.h"
#include "frame/request.h"
#include "sim/dms_store.h"
#include "soapH.h"
#include "tests/support/barrier.h"
#include "tests/support/slow_builds.h"
#include "tests/support/fixture.h"

// The threads of the concurrency test meet here, once their request has read
// the device account: the operations' checks then run side by side.
namespace users_meeting {
// Null in threads that have nothing to meet, so the device call below passes straight through for
// them. Being thread-local, it lets each worker arm and disarm its own meeting without a lock.
thread_local Barrier *at_account_read = nullptr;
}

extern "C" int dms_sysnetapi_ioctrl(int type, unsigned int command, int channel, void *record, int length) {
    typedef int (*Fn)(int, unsigned int, int, void *, int);
    static Fn next = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "dms_sysnetapi_ioctrl"));
    const int result = next(type, command, channel, record, length);
    if (command == DMS_NET_GET_USER_CFG && users_meeting::at_account_read) {
        Barrier *meeting = users_meeting::at_account_read;
        // Disarmed before waiting, so a request that reads the account a second time does not
        // enter the barrier again. An extra arrival would upset the count of one per thread.
        users_meeting::at_account_read = nullptr;
        meeting->Wait();
    }
    return result;
}

namespace {

// One user as a request describes it. The level is the ONVIF word, such as "Operator", not the
// number kept in dc.user_levels.
struct User {
    std::string name;
    const char *password;  // NULL: no Password element
    const char *level;
};

// The values go into the XML unescaped, so names and passwords must hold no markup characters. A
// NULL password drops the element, while an empty string would send an empty one; SetUser is
// tested on the absent case.
std::string UserXml(const User &u) {
    std::string xml = "<tds:User><tt:Username>" + u.name + "</tt:Username>";
    if (u.password) xml += std::string("<tt:Password>") + u.password + "</tt:Password>";
    return xml + "<tt:UserLevel>" + u.level + "</tt:UserLevel></tds:User>";
}

// CreateUsers and SetUser carry the same list of User elements and differ only in the outer name,
// so op picks the operation.
std::string UsersBody(const char *op, const std::vector<User> &users) {
    std::string body = std::string("<tds:") + op + ">";
    for (const User &u : users) body += UserXml(u);
    return body + "</tds:" + op + ">";
}

std::string DeleteBody(const std::vector<std::string> &names) {
    std::string body = "<tds:DeleteUsers>";
    for (const std::string &n : names) body += "<tds:Username>" + n + "</tds:Username>";
    return body + "</tds:DeleteUsers>";
}

// Builds the fault as one unbroken run of text that is searched for in a reply. A match therefore
// proves the nesting of code, subcode and inner subcode as well as the words; whitespace added by
// the serializer would break it.
std::string FaultChain(const char *code, const char *sub, const char *subsub, const char *reason) {
    return std::string("<SOAP-ENV:Code><SOAP-ENV:Value>") + code + "</SOAP-ENV:Value><SOAP-ENV:Subcode><SOAP-ENV:Value>" +
           sub + "</SOAP-ENV:Value><SOAP-ENV:Subcode><SOAP-ENV:Value>" + subsub +
           "</SOAP-ENV:Value></SOAP-ENV:Subcode></SOAP-ENV:Subcode></SOAP-ENV:Code><SOAP-ENV:Reason>"
           "<SOAP-ENV:Text xml:lang=\"en\">" + reason + "</SOAP-ENV:Text>";
}

const std::string kMissing =
    FaultChain("SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:UsernameMissing", "username is not existing.");
// Also the expected answer to an empty name in CreateUsers, not only to a name already taken.
const std::string kClash =
    FaultChain("SOAP-ENV:Sender", "ter:OperationProhibited", "ter:UsernameClash", "username is existing.");
// The one fault here blamed on the receiver; the tests still expect it with HTTP status 400, like
// the sender faults.
const std::string kTooMany = FaultChain("SOAP-ENV:Receiver", "ter:Action", "ter:TooManyUsers", "too many users.");

// The SOAP body alone: the reply's header echoes the request's token.
std::string Body(const Reply &r) {
    size_t at = r.body.find("<SOAP-ENV:Body>");
    return at == std::string::npos ? "" : r.body.substr(at);
}

// Every Username of a GetUsers answer, with its level, in order.
std::vector<std::string> Listed(const std::string &body) {
    std::vector<std::string> out;
    for (size_t at = body.find("<tds:User>"); at != std::string::npos; at = body.find("<tds:User>", at + 1)) {
        // Each user is cut out first, so ElementText finds the name and level of this user and not
        // those of an earlier one.
        std::string user = body.substr(at, body.find("</tds:User>", at) - at);
        out.push_back(ElementText(user, "Username") + "/" + ElementText(user, "UserLevel"));
    }
    return out;
}

// The tests send requests through the whole SOAP path, but set up and inspect the user slots
// directly in dc. That shows what a refusal or a deletion left in memory, which no reply would
// reveal.
class UsersTest : public DeviceTest {
  protected:
    Reply Op(const std::string &body) { return Call(AuthEnvelope(body)); }
    Reply Create(const std::vector<User> &users) { return Op(UsersBody("CreateUsers", users)); }
    std::vector<std::string> List() {
        Reply r = Op("<tds:GetUsers/>");
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(Body(r).find("Password"), std::string::npos) << "a password in the listing";
        return Listed(r.body);
    }
    // Writes a slot without the checks a request goes through, so it can build states such as a
    // free slot with a stale password. Levels are numbers here: 0 is Administrator, 1 Operator, 2
    // User.
    void Fill(int slot, const char *name, const char *password, int level) {
        CopyText(dc.user_names[slot], name);
        CopyText(dc.user_passwords[slot], password);
        dc.user_levels[slot] = level;
    }
    // Snapshots the raw bytes of all three arrays. The explicit sizes matter: the copy runs past
    // NULs, so a changed byte behind a terminator, or in a free slot, also makes two snapshots
    // differ.
    std::string Slots() {
        return std::string(reinterpret_cast<const char *>(dc.user_names), sizeof dc.user_names) +
               std::string(reinterpret_cast<const char *>(dc.user_passwords), sizeof dc.user_passwords) +
               std::string(reinterpret_cast<const char *>(dc.user_levels), sizeof dc.user_levels);
    }
};

TEST_F(UsersTest, ListsTheDeviceAccountFirstThenUsedSlots) {
    EXPECT_EQ(List(), (std::vector<std::string>{"admin/Administrator"}));
    Fill(0, "olga", "pw-olga", 1);
    Fill(2, "uwe", "pw-uwe", 2);
    // a slot whose name starts with NUL is free whatever else it holds
    Fill(1, "", "stale", 3);
    // Slot 1 is skipped and slot 2 still listed: a free slot is a gap, not the end of the list.
    EXPECT_EQ(List(), (std::vector<std::string>{"admin/Administrator", "olga/Operator", "uwe/User"}));
}

TEST_F(UsersTest, ListingReadsNoNameBeyondItsField) {
    DMS_USER_CFG account;
    ASSERT_EQ(DmsStorePeek(DMS_NET_GET_USER_CFG, 0, &account), 0);
    memset(account.name, 'A', sizeof account.name);  // no NUL: the password follows
    account.authentication = 0;  // the changed account could not pass the digest check
    ASSERT_EQ(DmsStorePoke(DMS_NET_GET_USER_CFG, 0, account), 0);
    // The slot name is filled to its last byte too, leaving no terminator. A reader that trusted
    // one would run on into the neighbouring names and passwords.
    memset(dc.user_names[0], 'B', sizeof dc.user_names[0]);
    CopyText(dc.user_passwords[0], "slot-secret");
    dc.user_levels[0] = 2;
    // Sent without a token, which works only because authentication was switched off in the
    // account above.
    Reply r = Call(Envelope("<tds:GetUsers/>"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.body.find(kTestPassword), std::string::npos);
    EXPECT_EQ(r.body.find("slot-secret"), std::string::npos);
    // Each name is listed as its first 31 characters, the same length at which CreateUsers cuts a
    // long one.
    EXPECT_EQ(Listed(r.body),
              (std::vector<std::string>{std::string(31, 'A') + "/Administrator", std::string(31, 'B') + "/User"}));
}

TEST_F(UsersTest, UnreadableDeviceAccountFailsListingAndCreation) {
    DmsStoreFailCommand(DMS_NET_GET_USER_CFG, -1);
    EXPECT_NE(Op("<tds:GetUsers/>").status, 200);
    std::string before = Slots();
    EXPECT_NE(Create({{"olga", "pw", "User"}}).status, 200);
    EXPECT_EQ(Slots(), before);
}

TEST_F(UsersTest, CreatedUsersTakeFreeSlotsInOrder) {
    // Occupying the middle slot makes the two new users land in slots 0 and 2, so the test tells
    // "first free" from "after the last used".
    Fill(1, "kept", "pw-kept", 2);
    Reply r = Create({{"olga", "pw-olga", "Operator"}, {"uwe", nullptr, "Anonymous"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(HasElement(r.body, "CreateUsersResponse"));
    EXPECT_STREQ(dc.user_names[0], "olga");
    EXPECT_STREQ(dc.user_passwords[0], "pw-olga");
    EXPECT_STREQ(dc.user_names[2], "uwe");
    EXPECT_STREQ(dc.user_passwords[2], "");
    // The order is that of the slots, not of creation: "kept" stands between the two newer users.
    EXPECT_EQ(List(), (std::vector<std::string>{"admin/Administrator", "olga/Operator", "kept/User", "uwe/Anonymous"}));
}

// Names must be compared as they would be stored. The long case sends 31 n's and "other", 36
// characters in all; cut to 31 it equals the name in slot 1 and must clash. In the stored-name
// case a valid user comes first, so storing before the whole request is checked would show in the
// snapshot.
TEST_F(UsersTest, ClashesAreRefusedAndStoreNothing) {
    const std::string long_name(40, 'n');
    Fill(0, "olga", "pw", 1);
    Fill(1, long_name.c_str(), "pw", 1);  // kept as its first 31 characters
    struct Case {
        const char *what;
        std::vector<User> users;
    } cases[] = {
        {"the device account", {{kTestUser, "pw", "User"}}},
        {"a stored name", {{"new", "pw", "User"}, {"olga", "pw", "User"}}},
        {"a long name as stored", {{std::string(31, 'n') + "other", "pw", "User"}}},
        {"the same new name twice", {{"twin", "a", "User"}, {"twin", "b", "User"}}},
        {"an empty name", {{"", "pw", "User"}}},
    };
    for (const Case &c : cases) {
        std::string before = Slots();
        Reply r = Create(c.users);
        EXPECT_EQ(r.status, 400) << c.what;
        EXPECT_NE(r.body.find(kClash), std::string::npos) << c.what << ": " << r.body;
        EXPECT_EQ(Slots(), before) << c.what;
    }
}

// With three slots, 1 used and 2 created fit exactly, while 2 used and 2 created need four. In
// that case one slot is still free, yet not even the first new user may take it.
TEST_F(UsersTest, UsersThatDoNotAllFitStoreNone) {
    struct Case {
        int used;
        int created;
        bool fits;
    } cases[] = {
        {0, 3, true}, {0, 4, false}, {2, 1, true}, {2, 2, false}, {3, 1, false}, {1, 2, true},
    };
    for (const Case &c : cases) {
        // Clearing the names is enough to free the slots; passwords and levels of the previous
        // case stay behind, and the snapshot is taken after this.
        memset(dc.user_names, 0, sizeof dc.user_names);
        for (int i = 0; i < c.used; i++) Fill(i, ("old" + std::to_string(i)).c_str(), "pw", 2);
        std::vector<User> users;
        for (int i = 0; i < c.created; i++) users.push_back({"new" + std::to_string(i), "pw", "User"});
        std::string before = Slots();
        Reply r = Create(users);
        int listed = (int)List().size();
        if (c.fits) {
            EXPECT_EQ(r.status, 200) << c.used << "+" << c.created << ": " << r.body;
            // The extra one is the device account, which is listed but takes no slot: 1 used and 2
            // created give 4.
            EXPECT_EQ(listed, 1 + c.used + c.created);
        } else {
            EXPECT_EQ(r.status, 400) << c.used << "+" << c.created;
            EXPECT_NE(r.body.find(kTooMany), std::string::npos) << r.body;
            EXPECT_EQ(Slots(), before);
        }
    }
}

TEST_F(UsersTest, PasswordsLeaveNoBytesBehind) {
    ASSERT_EQ(Create({{"a", "pw-a", "User"}, {"b", "a-much-longer-password", "User"}, {"c", "pw-c", "User"}}).status,
              200);
    ASSERT_EQ(Op(UsersBody("SetUser", {{"b", "short", "User"}})).status, 200);
    // The initializer fills the rest of the array with zeros, so the comparison covers the whole
    // field. A string comparison would stop after "short" and miss the tail of the longer
    // password.
    char expected[USER_TEXT] = "short";
    EXPECT_EQ(memcmp(dc.user_passwords[1], expected, USER_TEXT), 0) << "bytes of the old password remain";

    ASSERT_EQ(Op(DeleteBody({"b"})).status, 200);
    const char zeros[USER_TEXT] = {};
    EXPECT_EQ(memcmp(dc.user_passwords[1], zeros, USER_TEXT), 0) << "a deleted password stays behind";
    // Deleting does not move the others up: "c" stays in slot 2, which is why "d" is later listed
    // before it.
    EXPECT_EQ(List(), (std::vector<std::string>{"admin/Administrator", "a/User", "c/User"}));

    // the freed slot is the first free one again
    ASSERT_EQ(Create({{"d", "pw-d", "Operator"}}).status, 200);
    EXPECT_STREQ(dc.user_names[1], "d");
    EXPECT_EQ(List(), (std::vector<std::string>{"admin/Administrator", "a/User", "d/Operator", "c/User"}));
}

// Create, SetUser and DeleteUsers must cut a name in the same way before comparing it. Otherwise a
// client that sends its full 40 characters could not find the user stored under the first 31.
TEST_F(UsersTest, LongNamesAndPasswordsAreCutAndFoundByTheFullName) {
    const std::string name(40, 'x');
    const std::string password(50, 'p');
    ASSERT_EQ(Create({{name, password.c_str(), "User"}}).status, 200);
    EXPECT_EQ(std::string(dc.user_names[0]), name.substr(0, 31));
    EXPECT_EQ(std::string(dc.user_passwords[0]), password.substr(0, 31));
    EXPECT_NE(Create({{name, "pw", "User"}}).body.find(kClash), std::string::npos);
    ASSERT_EQ(Op(UsersBody("SetUser", {{name, nullptr, "Operator"}})).status, 200);
    EXPECT_EQ(dc.user_levels[0], 1);
    ASSERT_EQ(Op(DeleteBody({name})).status, 200);
    EXPECT_EQ(dc.user_names[0][0], '\0');
}

TEST_F(UsersTest, SetUserAndDeleteUsersRefuseMissingUsersAndChangeNothing) {
    Fill(0, "olga", "pw-olga", 1);
    Fill(1, "uwe", "pw-uwe", 2);
    // Each list is tried with both operations. The device account is no slot user, so it counts as
    // missing; the empty name must not match slot 2, which is free because its name is empty. The
    // last case repeats existing names, four entries against three slots, and is refused as well.
    struct Case {
        const char *what;
        std::vector<std::string> names;
    } cases[] = {
        {"an unknown name among known ones", {"olga", "nobody", "uwe"}},
        {"the device account", {kTestUser}},
        {"an empty name while a slot is free", {""}},
        {"more names than slots", {"olga", "uwe", "olga", "uwe"}},
    };
    for (const Case &c : cases) {
        std::vector<User> users;
        // The password and level differ from those stored in both slots, so a single entry applied
        // before the refusal would change the snapshot.
        for (const std::string &n : c.names) users.push_back({n, "changed", "Administrator"});
        for (const std::string &body : {UsersBody("SetUser", users), DeleteBody(c.names)}) {
            std::string before = Slots();
            Reply r = Op(body);
            EXPECT_EQ(r.status, 400) << c.what;
            EXPECT_NE(r.body.find(kMissing), std::string::npos) << c.what << ": " << r.body;
            EXPECT_EQ(Slots(), before) << c.what;
        }
    }
}

TEST_F(UsersTest, SetUserChangesLevelAndKeepsAnAbsentPassword) {
    Fill(0, "olga", "pw-olga", 2);
    Fill(1, "uwe", "pw-uwe", 2);
    // A name given twice is accepted here and applied in order, whereas CreateUsers refuses it as
    // a clash.
    Reply r = Op(UsersBody("SetUser", {{"olga", nullptr, "Operator"}, {"uwe", "first", "User"},
                                       {"uwe", "second", "Administrator"}}));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(HasElement(r.body, "SetUserResponse"));
    EXPECT_STREQ(dc.user_passwords[0], "pw-olga");
    EXPECT_EQ(dc.user_levels[0], 1);
    // the later entry of a name given twice wins
    EXPECT_STREQ(dc.user_passwords[1], "second");
    EXPECT_EQ(dc.user_levels[1], 0);
}

// The slot holds the right password and the highest level, yet the token is refused: creating a
// user stores a record and grants no login.
TEST_F(UsersTest, CreatedUserCannotAuthenticate) {
    ASSERT_EQ(Create({{"olga", "pw-olga", "Administrator"}}).status, 200);
    TokenOptions token;
    token.user = "olga";
    token.password = "pw-olga";
    Reply r = Call(Envelope("<tds:GetUsers/>", SecurityHeader(token)));
    EXPECT_NE(r.body.find("ter:NotAuthorized"), std::string::npos) << r.body;
}

// Rounds of requests from many threads: every operation takes and leaves the
// slots whole, so of eight new users exactly three get the three free slots,
// no two creations share a slot or a name, and no listing shows a
// half-written name. The window between an operation's check and its store
// is a few instructions wide, and requests would reach it one by one, as each
// leaves the store's own lock: so the operations are called directly, and the
// threads of a round meet just after their account read (in the stand-in
// device call at the top of this file), their checks and stores then side by
// side. Without the lock a few hundred rounds fail several times natively,
// and the first rounds under the emulator.
TEST_F(UsersTest, ConcurrentRequestsEachSeeAndLeaveTheSlotsWhole) {
    const int kThreads = 8, kRounds = NativeOrEmulated(2000, 500);
    // The main thread joins in "rounds", which is passed twice per round, at the start and at the
    // end; "meeting" is for the workers alone.
    Barrier rounds(kThreads + 1), meeting(kThreads);
    // A plain bool suffices because the main thread writes it only while the workers are held at
    // the start barrier. The results and listings follow the same turns: each worker writes its
    // own element during the round, and the main thread reads them after it.
    bool go = false;
    std::vector<int> result(kThreads);
    std::vector<std::vector<std::string>> listings(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            // Each worker has its own soap context and request context; the device context behind
            // them is shared, and with it the slots under test.
            struct soap *soap = soap_new();
            RequestContext rc = {};
            rc.devctx = &dc;
            soap->user = &rc;
            std::string own = "user" + std::to_string(t), password = "pw";
            for (int r = 0; rounds.Wait() && go; r++) {
                // even rounds: eight names; odd rounds: one name from everyone, or a listing
                std::string shared = "shared" + std::to_string(r % 7);
                tt__User user = {};
                user.Username = &(r % 2 ? shared : own)[0];
                user.Password = &password[0];
                user.UserLevel = r % 2 ? tt__UserLevel__Operator : tt__UserLevel__User;
                // Every worker arms the meeting in every round, listing or creating, because the
                // barrier waits for all eight.
                users_meeting::at_account_read = &meeting;
                listings[t].clear();
                // In odd rounds threads 1, 3, 5 and 7 list while 0, 2, 4 and 6 all try to create
                // the same name.
                if (r % 2 && t % 2) {
                    _tds__GetUsers req = {};
                    _tds__GetUsersResponse resp = {};
                    result[t] = __tds__GetUsers(soap, &req, &resp);
                    for (int i = 0; result[t] == SOAP_OK && i < resp.__sizeUser; i++)
                        listings[t].push_back(resp.User[i].Username ? resp.User[i].Username : "(none)");
                } else {
                    _tds__CreateUsers req = {};
                    req.__sizeUser = 1;
                    req.User = &user;
                    _tds__CreateUsersResponse resp = {};
                    result[t] = __tds__CreateUsers(soap, &req, &resp);
                }
                // Covers a request that failed before reading the account: the pointer must not
                // stay armed into the next round.
                users_meeting::at_account_read = nullptr;
                // Releases what the call allocated in this context. The listed names were copied
                // into strings before this, so they outlive it.
                soap_end(soap);
                if (!rounds.Wait()) break;
            }
            soap_free(soap);
        });
    // Five failed rounds are enough to show the fault; stopping there keeps the output short.
    int failed_rounds = 0;
    for (int r = 0; r < kRounds && failed_rounds < 5; r++) {
        for (int slot = 0; slot < USER_SLOTS; slot++) dc.user_names[slot][0] = '\0';
        if (r % 2) CopyText(dc.user_names[2], "kept");
        go = true;
        // The first wait releases the workers, the second returns once all have finished. Only
        // then may the slots be read, or cleared for the next round.
        if (!rounds.Wait() || !rounds.Wait()) {
            ADD_FAILURE() << "round " << r << " did not finish";
            break;
        }
        int created = 0, torn = 0;
        for (int t = 0; t < kThreads; t++) {
            if (r % 2 && t % 2) {
                for (const std::string &name : listings[t])
                    torn += name != "admin" && name != "kept" && name != "shared" + std::to_string(r % 7);
                // A good listing holds at least the device account, so an empty one, including
                // that of a failed call, counts as torn.
                torn += listings[t].empty();
                continue;
            }
            created += result[t] == SOAP_OK;
        }
        std::set<std::string> held;
        int used = 0;
        for (int slot = 0; slot < USER_SLOTS; slot++)
            if (dc.user_names[slot][0]) {
                // Slots are counted apart from distinct names, so two slots holding the same name
                // give used 2 but held 1 and fail the round.
                used++;
                held.insert(dc.user_names[slot]);
            }
        const int expected = r % 2 ? 1 : USER_SLOTS;  // odd rounds: the shared name once, beside "kept"
        const bool ok = created == expected && used == (r % 2 ? 2 : USER_SLOTS) && (int)held.size() == used && torn == 0;
        EXPECT_TRUE(ok) << "round " << r << ": " << created << " created, " << used << " slots used, " << held.size()
                        << " names held, " << torn << " torn names listed";
        failed_rounds += !ok;
    }
    // The workers are waiting at the start barrier; this last pass lets them see go as false,
    // leave their loops and be joined.
    go = false;
    rounds.Wait();
    for (std::thread &th : threads) th.join();
}

}  // namespace

// ONVIF users of the device service. The device account, kept by the
// firmware, is always listed first as Administrator and is not changed here;
// up to three further users live in the host's device record. Their passwords
// are stored but never checked: the digest check knows only the device account.
// Names are compared as a slot stores them, cut to 31 bytes. Concurrent
// requests reach the slots through one lock of the library's own, so that
// each operation sees and leaves them whole.
#include <pthread.h>
#include <string.h>

#include "frame/arena.h"
#include "frame/device_record.h"
#include "frame/dms.h"
#include "frame/dms_access.h"
#include "frame/fault.h"
#include "frame/lock.h"
#include "frame/request.h"
#include "soapH.h"

static_assert(int(DMS_USER_TEXT) == int(USER_TEXT), "the device account and the slots share one name width");

namespace {

enum { ANSWER_NAME_TEXT = 64, LISTED_USERS = 1 + USER_SLOTS };

// The library's one global besides the event port's context: the host's
// record has no lock for the user slots, and a check-then-store on them must
// not interleave with another request's.
pthread_mutex_t g_users_lock = PTHREAD_MUTEX_INITIALIZER;

int UsernameMissingFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:UsernameMissing",
                         "username is not existing.");
}

int UsernameClashFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:OperationProhibited", "ter:UsernameClash",
                         "username is existing.");
}

// The device keeps only what XML can carry; there is no finer fault for it.
int PasswordRefusedFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "",
                         "The password holds characters the device cannot store.");
}

int TooManyUsersFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Receiver", "ter:Action", "ter:TooManyUsers", "too many users.");
}

// Both sides cut as a slot would store them. A stored field is read within its
// own width: the host's or the device's field need not hold its NUL.
bool SameName(const char *a, const char *b) {
    char x[USER_TEXT], y[USER_TEXT];
    CopyText(x, a);
    CopyText(y, b);
    return strcmp(x, y) == 0;
}

bool SlotUsed(const DeviceContext *dc, int slot) { return dc->user_names[slot][0] != '\0'; }

// The used slot holding the name, or -1; a free slot holds no user.
int FindSlot(const DeviceContext *dc, const char *name) {
    for (int slot = 0; slot < USER_SLOTS; slot++)
        if (SlotUsed(dc, slot) && SameName(dc->user_names[slot], name)) return slot;
    return -1;
}

// The slot of every requested name, in request order. false when a name is
// absent or holds no user, or when there are more names than slots.
template <class NameOf>
bool FindSlots(const DeviceContext *dc, int count, NameOf name_of, int slots[USER_SLOTS]) {
    if (count > USER_SLOTS) return false;
    for (int i = 0; i < count; i++) {
        const char *name = name_of(i);
        slots[i] = name ? FindSlot(dc, name) : -1;
        if (slots[i] < 0) return false;
    }
    return true;
}

void StorePassword(DeviceContext *dc, int slot, const char *password) {
    CopyText(dc->user_passwords[slot], password);
}

// Whether every password of the request can be stored; checked before the first store.
template <class PasswordOf>
bool PasswordsStorable(int count, PasswordOf password_of) {
    for (int i = 0; i < count; i++)
        if (!IsXmlText(password_of(i))) return false;
    return true;
}

void FreeSlot(DeviceContext *dc, int slot) {
    memset(dc->user_names[slot], 0, sizeof dc->user_names[slot]);
    memset(dc->user_passwords[slot], 0, sizeof dc->user_passwords[slot]);
}

bool ListUser(struct soap *soap, tt__User *out, const char *field, tt__UserLevel level) {
    char name[USER_TEXT];
    CopyText(name, field);
    out->Username = ArenaText(soap, name, ANSWER_NAME_TEXT);
    out->UserLevel = level;
    return out->Username != nullptr;
}

// A name that cannot be stored as a new user: empty, one that XML could not
// carry back, the device account's, one a slot holds, or one given earlier in
// the same request.
bool Clashes(const DeviceContext *dc, const DMS_USER_CFG &account, const tt__User *users, int i) {
    const char *name = users[i].Username;
    if (!name || !*name || !IsXmlText(name) || SameName(account.name, name) || FindSlot(dc, name) >= 0)
        return true;
    for (int j = 0; j < i; j++)
        if (SameName(users[j].Username, name)) return true;
    return false;
}

}  // namespace

int __tds__GetUsers(struct soap *soap, struct _tds__GetUsers *, struct _tds__GetUsersResponse *resp) {
    const DeviceContext *dc = RequestDevice(soap);
    DMS_USER_CFG account;
    if (DmsRead(DMS_NET_GET_USER_CFG, 0, &account) != 0) return -1;
    tt__User *list = ArenaArray<tt__User>(soap, LISTED_USERS);
    if (!list) return SOAP_EOM;
    ScopedLock hold(g_users_lock);
    int count = 0;
    if (!ListUser(soap, &list[count++], account.name, tt__UserLevel__Administrator)) return SOAP_EOM;
    for (int slot = 0; slot < USER_SLOTS; slot++) {
        if (!SlotUsed(dc, slot)) continue;
        if (!ListUser(soap, &list[count++], dc->user_names[slot], static_cast<tt__UserLevel>(dc->user_levels[slot])))
            return SOAP_EOM;
    }
    resp->User = list;
    resp->__sizeUser = count;
    return SOAP_OK;
}

int __tds__SetUser(struct soap *soap, struct _tds__SetUser *req, struct _tds__SetUserResponse *) {
    DeviceContext *dc = RequestDevice(soap);
    const int count = req->User ? req->__sizeUser : 0;
    int slots[USER_SLOTS];
    ScopedLock hold(g_users_lock);
    if (!FindSlots(dc, count, [&](int i) { return req->User[i].Username; }, slots))
        return UsernameMissingFault(soap);
    if (!PasswordsStorable(count, [&](int i) { return req->User[i].Password; })) return PasswordRefusedFault(soap);
    // a name given twice is written twice, the later entry last
    for (int i = 0; i < count; i++) {
        if (req->User[i].Password) StorePassword(dc, slots[i], req->User[i].Password);
        dc->user_levels[slots[i]] = req->User[i].UserLevel;
    }
    return SOAP_OK;
}

int __tds__DeleteUsers(struct soap *soap, struct _tds__DeleteUsers *req, struct _tds__DeleteUsersResponse *) {
    DeviceContext *dc = RequestDevice(soap);
    const int count = req->Username ? req->__sizeUsername : 0;
    int slots[USER_SLOTS];
    ScopedLock hold(g_users_lock);
    if (!FindSlots(dc, count, [&](int i) { return req->Username[i]; }, slots)) return UsernameMissingFault(soap);
    for (int i = 0; i < count; i++) FreeSlot(dc, slots[i]);
    return SOAP_OK;
}

// All or nothing: every requested user is checked and given a free slot
// before the first one is stored.
int __tds__CreateUsers(struct soap *soap, struct _tds__CreateUsers *req, struct _tds__CreateUsersResponse *) {
    DeviceContext *dc = RequestDevice(soap);
    DMS_USER_CFG account;
    // without the device account's name a clash with it cannot be ruled out
    if (DmsRead(DMS_NET_GET_USER_CFG, 0, &account) != 0) return -1;
    const int count = req->User ? req->__sizeUser : 0;
    ScopedLock hold(g_users_lock);
    for (int i = 0; i < count; i++)
        if (Clashes(dc, account, req->User, i)) return UsernameClashFault(soap);
    if (!PasswordsStorable(count, [&](int i) { return req->User[i].Password; })) return PasswordRefusedFault(soap);

    int free_slots[USER_SLOTS];
    int free_count = 0;
    for (int slot = 0; slot < USER_SLOTS; slot++)
        if (!SlotUsed(dc, slot)) free_slots[free_count++] = slot;
    if (count > free_count) return TooManyUsersFault(soap);

    for (int i = 0; i < count; i++) {
        const tt__User &user = req->User[i];
        int slot = free_slots[i];
        CopyText(dc->user_names[slot], user.Username);
        StorePassword(dc, slot, user.Password);  // NULL stores ""
        dc->user_levels[slot] = user.UserLevel;
    }
    return SOAP_OK;
}

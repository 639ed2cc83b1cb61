// The analytics service: one cell-motion module and one cell-motion rule per
// channel over the channel's motion record. The module's Sensitivity is the
// record's enable and level words, the rule's ActiveCells its cell grid. The
// older analytics service and the analytics device service answer empty.
#include <ctype.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "events/analytics_config.h"
#include "events/cell_map.h"
#include "frame/arena.h"
#include "frame/dms_access.h"
#include "frame/fault.h"
#include "frame/request.h"
#include "frame/response.h"
#include "media/tokens.h"
#include "soapH.h"

namespace {

// A ModifyAnalyticsModules entry must carry this name and the type below, compared exactly and
// with case, or FindSensitivity passes over it.
const char kModuleName[] = "MyCellMotionModule";
const char kModuleType[] = "tt:CellMotionEngine";
// For rules the match is stricter than for modules: a first rule with another name or type is
// refused with a fault instead of being passed over.
const char kRuleName[] = "MyMotionDetectorRule";
const char kRuleType[] = "tt:CellMotionDetector";

// Analytics clients match on these names, types and their order.
struct ItemDescription {
    const char *name;
    const char *type;
};
const ItemDescription kModuleSimpleItems[] = {{"Sensitivity", "xs:integer"}};
const ItemDescription kModuleElementItems[] = {{"Layout", "tt:CellLayout"}};
// FindActiveCells looks up ActiveCells alone, so a ModifyRules that carries just the other three
// items succeeds and leaves the record as it was.
const ItemDescription kRuleSimpleItems[] = {{"MinCount", "xs:integer"},
                                            {"AlarmOnDelay", "xs:integer"},
                                            {"AlarmOffDelay", "xs:integer"},
                                            {"ActiveCells", "xs:base64Binary"}};
// Source and data of the motion message go into both the module's and the rule's description, so
// an edit here changes both supported lists.
const ItemDescription kMessageSource[] = {{"VideoSourceConfigurationToken", "tt:ReferenceToken"},
                                          {"VideoAnalyticsConfigurationToken", "tt:ReferenceToken"},
                                          {"Rule", "xs:string"}};
const ItemDescription kMessageData[] = {{"IsMotion", "xs:boolean"}};
const char kMotionTopic[] = "tns1:RuleEngine/CellMotionDetector/Motion";
const char kContentSchema[] = "http://www.w3.org/2001/XMLSchema";

// Takes the length from the array type at compile time, so a table can grow without a count to
// keep in step. A plain pointer does not compile here.
template <size_t N> constexpr size_t Count(const ItemDescription (&)[N]) { return N; }

// The common answer of the handlers below when AnalyticsChannel refuses the configuration token,
// given before they read or change a motion record.
int BadTokenFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:NoConfig",
                         "CreateRules is not supported");
}

// Raised when the first rule has the wrong name or type, has no simple items, or carries
// ActiveCells that do not decode. A rule that merely lacks ActiveCells is no error.
int InvalidRuleFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidRule", "No such rule");
}

// Raised when a Sensitivity item is present but its value is not XML text or is out of range. A
// missing item is not an error.
int InvalidModuleFault(struct soap *soap) {
    return SetOnvifFault(soap, 400, "SOAP-ENV:Sender", "ter:InvalidArgVal", "ter:InvalidModule",
                         "The module configuration is not valid.");
}

// "VideoAnalyticsToken<n>" with a number that is a channel; text after it is ignored.
bool AnalyticsChannel(struct soap *soap, const char *token, int *channel) {
    // Parsed into a local first, so the caller's channel is written on success alone and must not
    // be used after a false return.
    int n;
    if (!ParseIndexedTokenStrict(kVideoAnalyticsPrefix, token, &n) || !ChannelInRange(RequestDevice(soap), n))
        return false;
    *channel = n;
    return true;
}

// Folds any nonzero result into -1, which the Get handlers return as it is, without composing a
// fault of their own.
int ReadMotion(int channel, DMS_MOTION_CFG *motion) {
    return DmsRead(DMS_NET_GET_MOTION_CFG, channel, motion) != 0 ? -1 : 0;
}

// A NULL text matches nothing, so optional request fields can be passed in unchecked; want must
// not be NULL.
bool Is(const char *text, const char *want) { return text && strcmp(text, want) == 0; }

// The first simple item called name, or NULL.
const _tt__ItemList_SimpleItem *FindItem(const tt__ItemList *list, const char *name) {
    // The count is trusted only once the array pointer is known to be set. A NULL list, as when a
    // module has no Parameters, gives the same answer as an absent item.
    if (!list || !list->SimpleItem) return nullptr;
    for (int i = 0; i < list->__sizeSimpleItem; i++)
        if (Is(list->SimpleItem[i].Name, name)) return &list->SimpleItem[i];
    return nullptr;
}

// The leading decimal number of text (space, sign, digits), 0 when there is
// none or no text. False when it lies beyond `limit` either way.
bool LeadingNumber(const char *text, long long limit, long long *out) {
    *out = 0;
    // With no text or no digits the call succeeds with 0, so a caller cannot tell "abc" from "0".
    // Text after the digits is ignored: " -42x" gives -42.
    if (!text) return true;
    while (isspace(static_cast<unsigned char>(*text))) text++;
    // The sign is remembered and the digits are gathered as a positive number, so one comparison
    // with limit covers both directions.
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') text++;
    long long n = 0;
    for (; isdigit(static_cast<unsigned char>(*text)); text++) {
        n = n * 10 + (*text - '0');
        // Checked after every digit, so n never exceeds limit before the next multiplication. With
        // INT_MAX as limit the largest intermediate value is 2147483647 * 10 + 9, which a long
        // long holds, however many digits the text has.
        if (n > limit) return false;
    }
    *out = negative ? -n : n;
    return true;
}

// ---- descriptions ----

tt__ItemListDescription *Describe(struct soap *soap, const ItemDescription *simple, size_t nsimple,
                                  const ItemDescription *element, size_t nelement) {
    // Builds one item list from two tables; a count of 0 skips that half, and its table may then
    // be NULL. NULL is returned as soon as the arena runs out, and the caller turns that into
    // SOAP_EOM.
    tt__ItemListDescription *d = ArenaNew<tt__ItemListDescription>(soap);
    if (!d) return nullptr;
    if (nsimple) {
        d->SimpleItemDescription = ArenaArray<_tt__ItemListDescription_SimpleItemDescription>(soap, nsimple);
        if (!d->SimpleItemDescription) return nullptr;
        for (size_t i = 0; i < nsimple; i++) {
            d->SimpleItemDescription[i].Name = ArenaStrdup(soap, simple[i].name);
            d->SimpleItemDescription[i].Type = ArenaStrdup(soap, simple[i].type);
            if (!d->SimpleItemDescription[i].Name || !d->SimpleItemDescription[i].Type) return nullptr;
        }
        // Set after every entry has its name and type, so the count never covers a half-filled
        // array.
        d->__sizeSimpleItemDescription = static_cast<int>(nsimple);
    }
    if (nelement) {
        d->ElementItemDescription = ArenaArray<_tt__ItemListDescription_ElementItemDescription>(soap, nelement);
        if (!d->ElementItemDescription) return nullptr;
        for (size_t i = 0; i < nelement; i++) {
            d->ElementItemDescription[i].Name = ArenaStrdup(soap, element[i].name);
            d->ElementItemDescription[i].Type = ArenaStrdup(soap, element[i].type);
            if (!d->ElementItemDescription[i].Name || !d->ElementItemDescription[i].Type) return nullptr;
        }
        d->__sizeElementItemDescription = static_cast<int>(nelement);
    }
    return d;
}

// One description of the module or the rule, with the motion message both raise.
tt__ConfigDescription *DescribeConfig(struct soap *soap, const char *name, tt__ItemListDescription *parameters) {
    // The name given here is the type, such as tt:CellMotionDetector, not the instance name that
    // the modify requests match on.
    tt__ConfigDescription *c = ArenaNew<tt__ConfigDescription>(soap);
    _tt__ConfigDescription_Messages *m = ArenaNew<_tt__ConfigDescription_Messages>(soap);
    // The parameters are checked here so that callers can pass the result of Describe straight in;
    // a failure there comes out as NULL from this call too.
    if (!c || !m || !parameters) return nullptr;
    m->IsProperty = ArenaBool(soap, true);
    m->Source = Describe(soap, kMessageSource, Count(kMessageSource), nullptr, 0);
    m->Data = Describe(soap, kMessageData, Count(kMessageData), nullptr, 0);
    m->ParentTopic = ArenaStrdup(soap, kMotionTopic);
    c->Name = ArenaStrdup(soap, name);
    // The allocations above run without a check in between and are tested together, before
    // anything is linked into c.
    if (!m->IsProperty || !m->Source || !m->Data || !m->ParentTopic || !c->Name) return nullptr;
    c->Parameters = parameters;
    c->__sizeMessages = 1;
    c->Messages = m;
    return c;
}

// The list has exactly one entry, and the callers set the matching size field to 1 themselves; a
// second schema would need both changed.
char **ContentSchema(struct soap *soap) {
    char **list = ArenaArray<char *>(soap, 1);
    if (!list || !(list[0] = ArenaStrdup(soap, kContentSchema))) return nullptr;
    return list;
}

// ---- modify ----

// What a ModifyAnalyticsModules asks for: nothing, or a sensitivity.
enum SensitivityAsk { SENSITIVITY_NONE, SENSITIVITY_SET, SENSITIVITY_INVALID };

// Walks the modules until one with the right name and type carries a Sensitivity item; that item
// decides, valid or not, and later ones are not looked at. The value has meaning only with
// SENSITIVITY_SET.
SensitivityAsk FindSensitivity(const _tan__ModifyAnalyticsModules *req, long long *value) {
    if (!req || !req->AnalyticsModule) return SENSITIVITY_NONE;
    for (int i = 0; i < req->__sizeAnalyticsModule; i++) {
        const tt__Config &m = req->AnalyticsModule[i];
        if (!Is(m.Name, kModuleName) || !Is(m.Type, kModuleType)) continue;
        const _tt__ItemList_SimpleItem *item = FindItem(m.Parameters, "Sensitivity");
        // A matching module without the item does not end the search, as a later entry may still
        // carry it.
        if (!item) continue;
        // the level 100 - v must still fit the device's signed word
        if (!IsXmlText(item->Value) || !LeadingNumber(item->Value, (long long)INT_MAX, value) ||
            100 - *value > INT_MAX)
            return SENSITIVITY_INVALID;
        // Large negative values are the ones the last test above stops: -2147483547 gives a level
        // of 2147483647 and passes, while -2147483548 would give 2147483648 and is invalid.
        return SENSITIVITY_SET;
    }
    return SENSITIVITY_NONE;
}

// RULE_NONE ends in success without a write, RULE_INVALID in a fault; with RULE_CELLS alone is the
// decoded map ready for use.
enum RuleAsk { RULE_NONE, RULE_CELLS, RULE_INVALID };

// Only the first rule counts; its ActiveCells decode into map.
RuleAsk FindActiveCells(struct soap *soap, const _tan__ModifyRules *req, uint8_t *map) {
    if (!req || req->__sizeRule <= 0 || !req->Rule) return RULE_NONE;
    const tt__Config &rule = req->Rule[0];
    // A parameter list with no simple items is invalid, whereas one that has items but no
    // ActiveCells falls through to RULE_NONE below.
    if (!Is(rule.Name, kRuleName) || !Is(rule.Type, kRuleType) || !rule.Parameters ||
        rule.Parameters->__sizeSimpleItem <= 0)
        return RULE_INVALID;
    const _tt__ItemList_SimpleItem *cells = FindItem(rule.Parameters, "ActiveCells");
    if (!cells) return RULE_NONE;
    printf("base64 encode string is %s\n", Str(cells->Value));
    // The text check comes first, so a value that fails it never reaches the decoder.
    return IsXmlText(cells->Value) && DecodeActiveCells(soap, cells->Value, map) ? RULE_CELLS : RULE_INVALID;
}

}  // namespace

int __ns13__GetSupportedAnalyticsModules(struct soap *soap, struct _tan__GetSupportedAnalyticsModules *req,
                                         struct _tan__GetSupportedAnalyticsModulesResponse *resp) {
    int channel;
    if (!AnalyticsChannel(soap, req ? req->ConfigurationToken : nullptr, &channel)) return BadTokenFault(soap);
    tt__SupportedAnalyticsModules *s = ArenaNew<tt__SupportedAnalyticsModules>(soap);
    tt__ConfigDescription *module =
        DescribeConfig(soap, kModuleType,
                       Describe(soap, kModuleSimpleItems, Count(kModuleSimpleItems), kModuleElementItems,
                                Count(kModuleElementItems)));
    // The order matters: s must be known to be set before the schema list is stored through it. An
    // exhausted arena in any of the three steps gives SOAP_EOM with resp untouched.
    if (!s || !module || !(s->AnalyticsModuleContentSchemaLocation = ContentSchema(soap))) return SOAP_EOM;
    s->__sizeAnalyticsModuleContentSchemaLocation = 1;
    s->__sizeAnalyticsModuleDescription = 1;
    // A single description serves as an array of one, which is why the size above must stay 1.
    s->AnalyticsModuleDescription = module;
    resp->SupportedAnalyticsModules = s;
    return SOAP_OK;
}

int __ns12__GetSupportedRules(struct soap *soap, struct _tan__GetSupportedRules *req,
                              struct _tan__GetSupportedRulesResponse *resp) {
    int channel;
    if (!AnalyticsChannel(soap, req ? req->ConfigurationToken : nullptr, &channel)) return BadTokenFault(soap);
    tt__SupportedRules *s = ArenaNew<tt__SupportedRules>(soap);
    // Rules have no element items, hence the NULL table with count 0.
    tt__ConfigDescription *rule = DescribeConfig(
        soap, kRuleType, Describe(soap, kRuleSimpleItems, Count(kRuleSimpleItems), nullptr, 0));
    if (!s || !rule || !(s->RuleContentSchemaLocation = ContentSchema(soap))) return SOAP_EOM;
    s->__sizeRuleContentSchemaLocation = 1;
    s->__sizeRuleDescription = 1;
    s->RuleDescription = rule;
    resp->SupportedRules = s;
    return SOAP_OK;
}

int __ns13__GetAnalyticsModules(struct soap *soap, struct _tan__GetAnalyticsModules *req,
                                struct _tan__GetAnalyticsModulesResponse *resp) {
    int channel;
    if (!AnalyticsChannel(soap, req ? req->ConfigurationToken : nullptr, &channel)) return BadTokenFault(soap);
    DMS_MOTION_CFG motion;
    if (ReadMotion(channel, &motion) != 0) return -1;
    tt__Config *module = ArenaArray<tt__Config>(soap, 1);
    // The response is filled in after this test, so a failed fill leaves no partial module in it.
    if (!module || FillCellMotionModule(soap, motion, module) != SOAP_OK) return SOAP_EOM;
    resp->__sizeAnalyticsModule = 1;
    resp->AnalyticsModule = module;
    return SOAP_OK;
}

int __ns13__ModifyAnalyticsModules(struct soap *soap, struct _tan__ModifyAnalyticsModules *req,
                                   struct _tan__ModifyAnalyticsModulesResponse *) {
    int channel;
    if (!AnalyticsChannel(soap, req ? req->ConfigurationToken : nullptr, &channel)) return BadTokenFault(soap);
    long long v = 0;
    // The request is judged completely before the record is touched, so an invalid value changes
    // nothing on the device.
    switch (FindSensitivity(req, &v)) {
    case SENSITIVITY_NONE: return SOAP_OK;
    case SENSITIVITY_INVALID: return InvalidModuleFault(soap);
    case SENSITIVITY_SET: break;
    }
    printf("Value = %lld\n", v);

    // Set inside the callback, it separates a record that could not be read from one that was read
    // but not saved; the return code alone is not used for that.
    bool read = false;
    int ret = DmsUpdate<DMS_MOTION_CFG>(DMS_NET_GET_MOTION_CFG, channel, [&](DMS_MOTION_CFG &m) {
        read = true;
        // Zero switches detection off and any other value switches it on. Since text without a
        // leading number counts as 0, it switches detection off as well.
        if (v != 0) {
            m.enabled = 1;
            // The scale is inverted: Sensitivity 30 is stored as level 70, and 100 as level 0.
            // Values are not clamped, so 130 gives -30, whose signed bit pattern the casts keep in
            // the unsigned field.
            m.level = static_cast<uint32_t>(static_cast<int32_t>(100 - v));
        } else {
            m.enabled = 0;  // the level is kept for when detection comes back
        }
        printf("Set motion flag is %lu\n", (unsigned long)m.level);
    });
    if (!read) return -1;
    // A failed write or save is printed and the client still gets success; just an unreadable
    // record is answered with -1.
    if (ret != 0) printf("save motion para failed!\n");
    return SOAP_OK;
}

int __ns12__GetRules(struct soap *soap, struct _tan__GetRules *req, struct _tan__GetRulesResponse *resp) {
    const char *token = req ? req->ConfigurationToken : nullptr;
    printf("Getrules token is %s\n", Str(token));
    int channel;
    if (!AnalyticsChannel(soap, token, &channel)) return BadTokenFault(soap);
    DMS_MOTION_CFG motion;
    if (ReadMotion(channel, &motion) != 0) return -1;
    tt__Config *rule = ArenaArray<tt__Config>(soap, 1);
    // Any failure to fill the rule is answered as SOAP_EOM, whatever code the fill returned.
    if (!rule || FillCellMotionRule(soap, motion, rule) != SOAP_OK) return SOAP_EOM;
    resp->__sizeRule = 1;
    resp->Rule = rule;
    return SOAP_OK;
}

int __ns12__ModifyRules(struct soap *soap, struct _tan__ModifyRules *req, struct _tan__ModifyRulesResponse *) {
    int channel;
    if (!AnalyticsChannel(soap, req ? req->ConfigurationToken : nullptr, &channel)) return BadTokenFault(soap);
    // Has no defined content until FindActiveCells returns RULE_CELLS; both other results must
    // leave the handler before the map is used.
    uint8_t map[CELL_MAP_BYTES];
    switch (FindActiveCells(soap, req, map)) {
    case RULE_NONE: return SOAP_OK;
    case RULE_INVALID: return InvalidRuleFault(soap);
    case RULE_CELLS: break;
    }
    bool read = false;
    DmsUpdate<DMS_MOTION_CFG>(DMS_NET_GET_MOTION_CFG, channel, [&](DMS_MOTION_CFG &m) {
        read = true;
        // Passes just the cell grid for writing; the enable and level words belong to
        // ModifyAnalyticsModules and are not touched by this callback.
        UnpackMotionGrid(map, m.cells);
    });
    return read ? SOAP_OK : -1;  // a failed write or save goes unreported
}

// ---- operations that answer an empty response ----

int __ns13__GetServiceCapabilities(struct soap *, struct _tan__GetServiceCapabilities *,
                                   struct _tan__GetServiceCapabilitiesResponse *) {
    return SOAP_OK;
}
// From here on the handlers read neither request nor response, so not even the configuration token
// is checked and no fault can arise.
int __ns10__GetSupportedRules(struct soap *, struct _tan10__GetSupportedRules *,
                              struct _tan10__GetSupportedRulesResponse *) {
    return SOAP_OK;
}
// Success here does not mean that a rule exists afterwards: nothing is stored, and the record
// behind the ns12 rules stays as it is.
int __ns10__CreateRule(struct soap *, struct _tan10__CreateRules *, struct _tan10__CreateRulesResponse *) {
    return SOAP_OK;
}
int __ns10__DeleteRule(struct soap *, struct _tan10__DeleteRules *, struct _tan10__DeleteRulesResponse *) {
    return SOAP_OK;
}
int __ns10__GetRules(struct soap *, struct _tan10__GetRules *, struct _tan10__GetRulesResponse *) {
    return SOAP_OK;
}
int __ns10__ModifyRule(struct soap *, struct _tan10__ModifyRules *, struct _tan10__ModifyRulesResponse *) {
    return SOAP_OK;
}
// The ns11 operations take the same _tan10__ message family as the ns10 ones above and share no
// state with the ns13 module handlers.
int __ns11__GetSupportedAnalytics(struct soap *, struct _tan10__GetSupportedAnalyticsModules *,
                                  struct _tan10__GetSupportedAnalyticsModulesResponse *) {
    return SOAP_OK;
}
int __ns11__CreateAnalytics(struct soap *, struct _tan10__CreateAnalyticsModules *,
                            struct _tan10__CreateAnalyticsModulesResponse *) {
    return SOAP_OK;
}
int __ns11__DeleteAnalytics(struct soap *, struct _tan10__DeleteAnalyticsModules *,
                            struct _tan10__DeleteAnalyticsModulesResponse *) {
    return SOAP_OK;
}
int __ns11__GetAnalytics(struct soap *, struct _tan10__GetAnalyticsModules *,
                         struct _tan10__GetAnalyticsModulesResponse *) {
    return SOAP_OK;
}
int __ns11__ModifyAnalytics(struct soap *, struct _tan10__ModifyAnalyticsModules *,
                            struct _tan10__ModifyAnalyticsModulesResponse *) {
    return SOAP_OK;
}
int __tad__GetServiceCapabilities(struct soap *, struct _tad__GetServiceCapabilities *,
                                  struct _tad__GetServiceCapabilitiesResponse *) {
    return SOAP_OK;
}

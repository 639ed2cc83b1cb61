// The cell-motion module and rule as clients see them. The parameter names,
// types and their order are what analytics clients match on.
#include "events/analytics_config.h"

#include <stdint.h>
#include <stdio.h>

#include "events/cell_map.h"
#include "frame/arena.h"
#include "media/tokens.h"
#include "soapH.h"

// Builds the ONVIF description of a channel's cell motion from its motion record, with strings,
// lists and nested records taken from the soap arena. FillVideoAnalyticsConfig allocates the
// pieces, hands one tt__Config to each of the two fillers and links the results into its output
// only after both succeed. The fillers also work alone on a tt__Config the caller supplies. A
// failed allocation ends in SOAP_EOM and may leave the output partly filled.
enum { CONFIG_TEXT = 32, NUMBER_TEXT = 24 };

static bool SetItem(struct soap *soap, _tt__ItemList_SimpleItem *item, const char *name, const char *value) {
    item->Name = ArenaStrdup(soap, name);
    item->Value = ArenaStrdup(soap, value);
    return item->Name && item->Value;
}

static bool SetConfigNames(struct soap *soap, tt__Config *out, const char *name, const char *type) {
    out->Name = ArenaStrdup(soap, name);
    out->Type = ArenaStrdup(soap, type);
    out->Parameters = ArenaNew<tt__ItemList>(soap);
    return out->Name && out->Type && out->Parameters;
}

int FillCellMotionModule(struct soap *soap, const DMS_MOTION_CFG &motion, tt__Config *out) {
    // Has to come first: it allocates the Parameters list that the next lines write through.
    if (!SetConfigNames(soap, out, "MyCellMotionModule", "tt:CellMotionEngine")) return SOAP_EOM;
    tt__ItemList *p = out->Parameters;
    p->SimpleItem = ArenaArray<_tt__ItemList_SimpleItem>(soap, 1);
    p->ElementItem = ArenaArray<_tt__ItemList_ElementItem>(soap, 1);
    if (!p->SimpleItem || !p->ElementItem) return SOAP_EOM;

    char sensitivity[NUMBER_TEXT];
    // the level word is signed: a Sensitivity above 100 stores a negative level
    long long level = static_cast<int32_t>(motion.level);
    // A level of 40 gives "60" and a stored -20 gives "120". The subtraction is done in long long
    // because 100 minus the lowest 32-bit level no longer fits an int.
    snprintf(sensitivity, sizeof sensitivity, "%lld", motion.enabled ? 100 - level : 0LL);
    p->__sizeSimpleItem = 1;
    if (!SetItem(soap, &p->SimpleItem[0], "Sensitivity", sensitivity)) return SOAP_EOM;
    p->__sizeElementItem = 1;
    p->ElementItem[0].Name = ArenaStrdup(soap, "Layout");
    // The layout is XML markup, not a plain value, so it travels in an ElementItem's __any instead
    // of a SimpleItem's Value.
    p->ElementItem[0].__any = ArenaStrdup(soap, kCellLayoutText);
    return p->ElementItem[0].Name && p->ElementItem[0].__any ? SOAP_OK : SOAP_EOM;
}

int FillCellMotionRule(struct soap *soap, const DMS_MOTION_CFG &motion, tt__Config *out) {
    if (!SetConfigNames(soap, out, "MyMotionDetectorRule", "tt:CellMotionDetector")) return SOAP_EOM;
    tt__ItemList *p = out->Parameters;
    p->SimpleItem = ArenaArray<_tt__ItemList_SimpleItem>(soap, 4);
    // Reduces the device grid to the client's cell map and encodes it as text. The result can be
    // NULL, so it is tested before SetItem copies it into the fourth item.
    const char *cells = EncodeActiveCells(soap, motion.cells);
    if (!p->SimpleItem || !cells) return SOAP_EOM;
    // The count is set only once the array is known to exist, and must equal the number of items
    // filled below.
    p->__sizeSimpleItem = 4;
    bool ok = SetItem(soap, &p->SimpleItem[0], "MinCount", "2") &&
              SetItem(soap, &p->SimpleItem[1], "AlarmOnDelay", "1000") &&
              SetItem(soap, &p->SimpleItem[2], "AlarmOffDelay", "1000") &&
              SetItem(soap, &p->SimpleItem[3], "ActiveCells", cells);
    return ok ? SOAP_OK : SOAP_EOM;
}

int FillVideoAnalyticsConfig(struct soap *soap, int channel, int use_count, const DMS_MOTION_CFG &motion,
                             tt__VideoAnalyticsConfiguration *out) {
    char token[CONFIG_TEXT];
    snprintf(token, sizeof token, VIDEO_ANALYTICS_TOKEN_FORMAT, channel);
    // Name and token are separate arena copies of the same buffer, so they are equal but never
    // share storage.
    out->Name = ArenaText(soap, token, sizeof token);
    out->token = ArenaText(soap, token, sizeof token);
    tt__AnalyticsEngineConfiguration *engine = ArenaNew<tt__AnalyticsEngineConfiguration>(soap);
    tt__RuleEngineConfiguration *rules = ArenaNew<tt__RuleEngineConfiguration>(soap);
    tt__Config *module = ArenaArray<tt__Config>(soap, 1);
    tt__Config *rule = ArenaArray<tt__Config>(soap, 1);
    // One test covers the six allocations above. It must stay ahead of the fillers, which write
    // into module and rule without checking them.
    if (!out->Name || !out->token || !engine || !rules || !module || !rule) return SOAP_EOM;
    if (FillCellMotionModule(soap, motion, module) != SOAP_OK || FillCellMotionRule(soap, motion, rule) != SOAP_OK)
        return SOAP_EOM;
    out->UseCount = use_count;
    engine->__sizeAnalyticsModule = 1;
    engine->AnalyticsModule = module;
    rules->__sizeRule = 1;
    rules->Rule = rule;
    out->AnalyticsEngineConfiguration = engine;
    out->RuleEngineConfiguration = rules;
    return SOAP_OK;
}

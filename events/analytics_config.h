// The video analytics configuration of one channel: the cell-motion module
// and the cell-motion rule over the channel's motion record. The media
// profiles carry the whole configuration; the analytics service answers the
// module and the rule alone, with the same content.
#pragma once

#include "frame/dms.h"

struct soap;
struct tt__Config;
struct tt__VideoAnalyticsConfiguration;

// Module "MyCellMotionModule" (tt:CellMotionEngine): Sensitivity, 100 - level
// while detection is on, else 0; and the cell layout. 0, or SOAP_EOM.
int FillCellMotionModule(struct soap *soap, const DMS_MOTION_CFG &motion, tt__Config *out);

// Rule "MyMotionDetectorRule" (tt:CellMotionDetector): MinCount 2, AlarmOnDelay
// and AlarmOffDelay 1000, ActiveCells of the grid. 0, or SOAP_EOM.
int FillCellMotionRule(struct soap *soap, const DMS_MOTION_CFG &motion, tt__Config *out);

// Name = token = "VideoAnalyticsToken%d", the module and the rule. The caller
// reads the motion record (DMS_NET_GET_MOTION_CFG), whose failure is its own
// to answer. 0, or SOAP_EOM.
int FillVideoAnalyticsConfig(struct soap *soap, int channel, int use_count, const DMS_MOTION_CFG &motion,
                             tt__VideoAnalyticsConfiguration *out);

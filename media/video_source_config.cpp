// The one video source configuration view; no device call.
#include "media/video_source_config.h"

#include <stdio.h>

#include "frame/arena.h"
#include "media/tokens.h"
#include "soapH.h"

// Builds one channel's video source configuration in arena memory: it formats both tokens from the
// channel number, allocates the texts and the bounds, then stores the caller's numbers.
enum { CONFIG_TEXT = 32 };

int FillVideoSourceConfig(struct soap *soap, int channel, int use_count, int width, int height,
                          tt__VideoSourceConfiguration *out) {
    char token[CONFIG_TEXT], source[CONFIG_TEXT];
    snprintf(token, sizeof token, VIDEO_SOURCE_CONFIG_TOKEN_FORMAT, channel);
    snprintf(source, sizeof source, VIDEO_SOURCE_TOKEN_FORMAT, channel);
    out->Name = ArenaText(soap, token, sizeof token);
    out->token = ArenaText(soap, token, sizeof token);
    out->SourceToken = ArenaText(soap, source, sizeof source);
    out->Bounds = ArenaNew<tt__IntRectangle>(soap);
    // One test covers all four allocations and must come before the writes through Bounds. Callers
    // drop the partly filled structure on SOAP_EOM.
    if (!out->Name || !out->token || !out->SourceToken || !out->Bounds) return SOAP_EOM;
    out->UseCount = use_count;
    out->Bounds->width = width;
    out->Bounds->height = height;
    return SOAP_OK;
}

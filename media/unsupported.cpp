// The media and replay operations the camera does not support. Each answers
// success at once without touching request, response or device, so the
// generated writer sends the response as the engine initialised it: empty,
// or with its one required member as a nil element.
#include "soapH.h"

// X(service, operation): one request element, one do-nothing definition.
#define UNSUPPORTED_OPERATIONS(X)                 \
    X(trp, GetReplayUri)                          \
    X(trp, GetServiceCapabilities)                \
    X(trp, GetReplayConfiguration)                \
    X(trp, SetReplayConfiguration)                \
    X(trt, GetAudioOutputs)                       \
    X(trt, AddPTZConfiguration)                   \
    X(trt, AddAudioOutputConfiguration)           \
    X(trt, AddAudioDecoderConfiguration)          \
    X(trt, RemovePTZConfiguration)                \
    X(trt, RemoveVideoAnalyticsConfiguration)     \
    X(trt, RemoveMetadataConfiguration)           \
    X(trt, RemoveAudioOutputConfiguration)        \
    X(trt, RemoveAudioDecoderConfiguration)       \
    X(trt, GetVideoAnalyticsConfigurations)       \
    X(trt, GetMetadataConfigurations)             \
    X(trt, GetVideoAnalyticsConfiguration)        \
    X(trt, GetMetadataConfiguration)              \
    X(trt, GetCompatibleVideoAnalyticsConfigurations) \
    X(trt, GetCompatibleAudioOutputConfigurations)    \
    X(trt, GetCompatibleAudioDecoderConfigurations)   \
    X(trt, SetVideoAnalyticsConfiguration)        \
    X(trt, SetAudioDecoderConfiguration)          \
    X(trt, GetMetadataConfigurationOptions)       \
    X(trt, GetAudioDecoderConfigurationOptions)

#define UNSUPPORTED_DEFINITION(svc, op) \
    int __##svc##__##op(struct soap *, struct _##svc##__##op *, struct _##svc##__##op##Response *) { return SOAP_OK; }

UNSUPPORTED_OPERATIONS(UNSUPPORTED_DEFINITION)

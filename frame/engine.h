// Engine adaptations made through the stock engine's callbacks: pre-loaded
// input, the host send hook, the connection diagnostics, and the C-linkage
// serializer hooks the prebuilt engine calls.
#pragma once

struct soap;
struct RequestContext;

// Hangs rc on the context and installs the hooks; main_port selects the
// host send path and the always-open poll.
void EngineAttach(struct soap *soap, RequestContext *rc);

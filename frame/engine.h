// Engine adaptations made through the stock engine's callbacks: pre-loaded
// input, the host send hook, the connection diagnostics; and the check that
// the engine and the library see the same context.
#pragma once

struct soap;
struct RequestContext;

// Hangs rc on the context and installs the hooks; main_port selects the
// host send path and the always-open poll.
void EngineAttach(struct soap *soap, RequestContext *rc);

// False, with a diagnostic line, when the engine was compiled with other
// settings than the library: no context may be touched then.
bool EngineMatchesLibrary();

// Dispatch tables: request element (prefix of the namespace table, local
// name) and the generated serve skeleton that reads, runs and answers it.
#pragma once

#include <stddef.h>

struct soap;

struct DispatchEntry {
    const char *element;
    int (*serve)(struct soap *);
};

// The first entry whose element the context's current tag matches.
const DispatchEntry *FindEntry(struct soap *soap, const DispatchEntry *table, size_t count);

// soap_serve_request, the main-port dispatcher, is declared by the engine.

// The engine writes the request's header back into the reply; the client's
// UsernameToken (a must-understand header) has no place there.
void DropSecurityHeader(struct soap *soap);

// Stops PTZ on the channel at once; the short-cut for any *StopRequest element.
int Onvif_StopRequest(int channel);

int soap_serve_event_request(struct soap *soap);
void soap_serve_event(struct soap *soap);

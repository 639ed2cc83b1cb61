// The library's three exported entries, the whole of what a host calls, and
// the event port that the addresses it hands to clients name. The README's
// integration guide gives each contract in full.
#pragma once

struct HttpdConnection;
struct DeviceContext;

#define ONVIF_EXPORT __attribute__((visibility("default")))

// Every pull-point and subscription-manager address handed to a client is
// http://LOCAL-ADDRESS:60987/..., LOCAL-ADDRESS being the one the client's
// main-port connection came in on: the host listens there for ONVIF_EventServer.
constexpr int ONVIF_EVENT_PORT = 60987;

extern "C" {
// Serves one POST that the host received on its own port; 0 served, -1
// refused or failed (then both send-status words are 0). Any number of host
// threads at once, each with a stack of at least 128 KiB.
ONVIF_EXPORT int Onvif_Server(HttpdConnection *conn, DeviceContext *dc);
// Waits at most 10 ms for one connection on listen_fd and serves it; always 0.
ONVIF_EXPORT int ONVIF_EventServer(int listen_fd, DeviceContext *dc);
// Frees the event port's context; call only while no ONVIF_EventServer runs.
ONVIF_EXPORT void ONVIF_EventServerUnInit(void);
}

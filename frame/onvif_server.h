// The library's three exported entries, the whole of what a host calls.
#pragma once

struct HttpdConnection;
struct DeviceContext;

#define ONVIF_EXPORT __attribute__((visibility("default")))

extern "C" {
// Serves one POST that the host received on its own port; 0 served, -1 refused or failed.
ONVIF_EXPORT int Onvif_Server(HttpdConnection *conn, DeviceContext *dc);
// One turn of the event port: waits at most 10 ms for listen_fd and the
// connections the port holds, and takes each as far as it can; always 0.
ONVIF_EXPORT int ONVIF_EventServer(int listen_fd, DeviceContext *dc);
// Frees the event port's context; call only while no ONVIF_EventServer runs.
ONVIF_EXPORT void ONVIF_EventServerUnInit(void);
}

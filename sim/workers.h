// The resident worker pool: threads that serve requests the intake has read
// whole, a POST through Onvif_Server and the host's pages (the snapshot
// page, the root page) themselves. A request waits in a queue for a free
// worker; nothing there waits on a client.
#pragma once

#include <string>

struct Connection;
struct DeviceContext;

bool WorkersStart(int count, DeviceContext *dc, std::string *error);
void WorkersSubmit(Connection *c);
// From now on idle workers also take new connections on listen_fd
// (IntakeTakeWhole); called by the intake as it starts.
void WorkersTakeConnections(int listen_fd);
// Lets the running requests finish, closes the queued ones; false when a
// worker was still busy after wait_ms (the device record must then stay).
bool WorkersStop(int wait_ms);

// A request still inside the library at its deadline has the reading side
// of its socket shut, so that the library meets the end of its input.
void WorkersCutOffOverdue();

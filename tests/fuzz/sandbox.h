// What every harness shares: the process is moved into namespaces of its
// own first, so that an operation that changes the machine (SetHostname's
// sethostname, a listener on the event port) changes only the harness's
// view of it; the device clock is the stand-in store's and never the
// system's. Each input then gets a fresh store and device record.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "frame/device_record.h"

// Private network (loopback up) and host name, library output to /dev/null;
// aborts when a namespace cannot be had: fuzzing must not touch this machine.
void EnterFuzzSandbox();

// The stand-in store at its factory defaults with the test account, and the
// device record set up as the host does; FreeDevice undoes the record.
void FreshDevice(DeviceContext *dc);
void FreeDevice(DeviceContext *dc);

// Sends bytes on fd, half-closes it and collects what comes back until the
// other end closes; runs beside the library on a thread of its own.
void ClientExchange(int fd, const std::string &bytes);

// The address a client is sent back to: the host text of the interface the
// request arrived on (wireless record when it came in on the wireless address,
// else the wired one) with the wired record's HTTP port on either interface.
#pragma once

#include "frame/dms.h"

struct soap;

struct ServiceHost {
    char address[DMS_ADDRESS_TEXT];  // dotted IPv4, "" when the record is unreadable
    int port;                        // the wired HTTP port, 0 when unreadable
};

// Reads both network records for this request's connection.
void GetServiceHost(struct soap *soap, ServiceHost *host);

enum ServicePortRule {
    SERVICE_PORT_ALWAYS,    // "http://a:80/onvif/..." too
    SERVICE_PORT_UNLESS_80, // port 80 is left out
};

enum { SERVICE_XADDR_TEXT = 64 };

// "http://<address>[:<port>]/onvif/<path>" in a 64-byte arena block; NULL when
// the arena is exhausted.
char *ServiceXAddr(struct soap *soap, const ServiceHost &host, const char *path, ServicePortRule rule);

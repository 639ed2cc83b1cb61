// What the network-interface and network-settings operations share: the
// readers of client-given addresses and names, the netmask conversions, the
// kernel's view of an interface, and the records of the interface a request
// arrived on (wireless when it came in on the wireless address, else wired).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "frame/dms.h"

struct soap;

// Exactly four decimal numbers 0 to 255 joined by dots: no sign, blank,
// leading zero or trailing character. Fills `out` only on success.
bool ParseDottedQuad(const char *text, uint8_t out[4]);

// 1 for an address a client may give the device (dotted IPv4, first number
// neither 127 nor above 223, last at most 254), else -1.
int CheckIPv4Address(const char *text);

// An address a host or a gateway may have: not in "this network" (0/8,
// 0.0.0.0 too), not loopback (127/8), not multicast or reserved (224 and
// above, 255.255.255.255 too).
bool IsHostAddress(const uint8_t a[4]);

// An address and prefix length an interface can still be reached on: one
// CheckIPv4Address takes that is a host address, a prefix length of 1 to 32,
// and up to /30 neither the subnet's network nor its broadcast address.
bool IsInterfaceAddress(const char *text, int prefix_length);

// Leading one-bits of a dotted netmask, 0 to 32; missing numbers count as 0.
int MaskToPrefixLength(const char *text);

// "a.b.c.d" of the first prefix_length bits, clamped to 0..32, into 16 bytes.
void PrefixLengthToMask(int prefix_length, char mask[DMS_ADDRESS_TEXT]);

// The kernel's IPv4 address of an interface into `text` (16 bytes); 0, or -1
// with `text` left "".
int get_ip_addr(const char *ifname, char *text);

// Zero-fills both records, reads them and sets *is_wireless (0 without a
// host connection). The device's read results are not reported.
void ReadNetConfig(struct soap *soap, DMS_NETWORK_CFG *wired, DMS_WIFI_CFG *wifi, int *is_wireless);

// An address field of a device record as a terminated text: the firmware
// need not end it within its 16 bytes.
inline void RecordAddress(const char *field, char text[DMS_ADDRESS_TEXT + 1]) {
    for (size_t i = 0; i < DMS_ADDRESS_TEXT; i++) text[i] = field[i];
    text[DMS_ADDRESS_TEXT] = '\0';
}

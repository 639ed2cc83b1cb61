// WS-Security UsernameToken password-digest check against the one device
// account. 0 admits, -1 refuses.
#pragma once

struct soap;

int CheckDigestAuth(struct soap *soap);

// The device's ONVIF switch: true only when its record reads and says off
// (a failed read counts as on). The account record's own switch is the second.
bool OnvifAuthenticationOff();

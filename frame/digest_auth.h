// WS-Security UsernameToken password-digest check against the one device
// account. 0 admits, -1 refuses.
#pragma once

struct soap;

int CheckDigestAuth(struct soap *soap);

// The digest check: Base64(SHA-1(nonce bytes, Created, password)) of the
// UsernameToken Profile 1.0, compared with the Password text. Both switches
// and the account are read fresh at every check. White space in the Nonce
// and Password texts is taken as '+' before decoding (a host that URL-decodes
// a body turns each '+' of a Base64 text into a blank).
#include "frame/digest_auth.h"

#include <ctype.h>
#include <string.h>

#include "frame/dms.h"
#include "frame/dms_access.h"
#include "frame/sha1.h"
#include "soapH.h"

static const char kPasswordDigest[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";

static void BlanksToPlus(char *text) {
    for (; *text; text++)
        if (isspace((unsigned char)*text)) *text = '+';
}

// Compares without an early exit, so the time taken tells nothing of the digest.
static bool SameText(const char *a, const char *b) {
    size_t la = strlen(a), lb = strlen(b);
    unsigned char diff = la != lb;
    for (size_t i = 0; i < la && i < lb; i++) diff |= (unsigned char)(a[i] ^ b[i]);
    return diff == 0;
}

static const _wsse__UsernameToken *RequestToken(const struct soap *soap) {
    if (!soap->header || !soap->header->wsse__Security) return nullptr;
    return soap->header->wsse__Security->UsernameToken;
}

bool OnvifAuthenticationOff() {
    DMS_ONVIF_CFG onvif;
    return DmsRead(DMS_NET_GET_ONVIF_CFG, 0, &onvif) == 0 && onvif.authentication == 0;
}

int CheckDigestAuth(struct soap *soap) {
    if (OnvifAuthenticationOff()) return 0;

    DMS_USER_CFG user;
    if (DmsRead(DMS_NET_GET_USER_CFG, 0, &user) != 0) return -1;
    if (user.authentication == 0) return 0;
    char account[sizeof user.name + 1] = {};
    char password[sizeof user.password + 1] = {};
    memcpy(account, user.name, sizeof user.name);
    memcpy(password, user.password, sizeof user.password);

    const _wsse__UsernameToken *token = RequestToken(soap);
    if (!token || !token->wsu__Created || !token->Username || strcmp(token->Username, account) != 0 ||
        !token->Nonce || !token->Password || !token->Password->__item || !token->Password->Type ||
        strcmp(token->Password->Type, kPasswordDigest) != 0)
        return -1;

    char *nonce_text = token->Nonce->__item ? token->Nonce->__item : (char *)"";
    BlanksToPlus(nonce_text);
    BlanksToPlus(token->Password->__item);

    int nonce_len = 0;
    const char *nonce = soap_base642s(soap, nonce_text, NULL, 0, &nonce_len);
    if (!nonce) {
        nonce_len = 0;
        soap->error = SOAP_OK;  // a bad nonce only yields no bytes
    }

    Sha1Context sha;
    unsigned char digest[20];
    if (Sha1Reset(&sha) || Sha1Input(&sha, (const unsigned char *)nonce, (unsigned)nonce_len) ||
        Sha1Input(&sha, (const unsigned char *)token->wsu__Created, (unsigned)strlen(token->wsu__Created)) ||
        Sha1Input(&sha, (const unsigned char *)password, (unsigned)strlen(password)) || Sha1Result(&sha, digest))
        return -1;
    memset(password, 0, sizeof password);

    const char *expected = soap_s2base64(soap, digest, NULL, (int)sizeof digest);
    if (!expected) return -1;
    return SameText(expected, token->Password->__item) ? 0 : -1;
}

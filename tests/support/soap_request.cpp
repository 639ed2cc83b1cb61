// Requests as clients build them; the digest is computed with OpenSSL, apart
// from the library's own SHA-1.
#include "tests/support/soap_request.h"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <vector>

// Builds request text by plain concatenation, with nothing escaped, so callers pass ready XML.
// AuthEnvelope takes the default TokenOptions through SecurityHeader, which gets its digest from
// PasswordDigest and its nonce text from Base64, and hands the result to Envelope as the header.
// The security header uses the s prefix without declaring it, so it is only well-formed inside
// Envelope.
const char kTestUser[] = "admin";
const char kTestPassword[] = "test-only-secret";

std::string Envelope(const std::string &body, const std::string &header) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
        " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
        " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
        " xmlns:tptz=\"http://www.onvif.org/ver20/ptz/wsdl\""
        " xmlns:tptz10=\"http://www.onvif.org/ver10/ptz/wsdl\""
        " xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\""
        " xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\""
        " xmlns:tt=\"http://www.onvif.org/ver10/schema\">";
    if (!header.empty()) s += "<s:Header>" + header + "</s:Header>";
    s += "<s:Body>" + body + "</s:Body></s:Envelope>";
    return s;
}

std::string Base64(const std::string &bytes) {
    // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
    // appends: a 20-byte digest needs 4 * 7 + 1 = 29. The returned n leaves the NUL out.
    std::vector<unsigned char> out(4 * ((bytes.size() + 2) / 3) + 1);
    int n = EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char *>(bytes.data()), (int)bytes.size());
    return std::string(reinterpret_cast<char *>(out.data()), n);
}

std::string PasswordDigest(const std::string &nonce, const std::string &created, const std::string &password) {
    // The nonce goes in as raw bytes, not as the Base64 text that is sent.
    std::string all = nonce + created + password;
    unsigned char md[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char *>(all.data()), all.size(), md);
    return Base64(std::string(reinterpret_cast<char *>(md), sizeof md));
}

std::string SecurityHeader(const TokenOptions &o) {
    // The digest is computed from o.nonce and o.created even when nonce_text replaces the sent
    // nonce or with_created drops the Created element, so those options yield a token whose parts
    // need not agree.
    std::string digest = o.digest_text.empty() ? PasswordDigest(o.nonce, o.created, o.password) : o.digest_text;
    std::string nonce = o.nonce_text.empty() ? Base64(o.nonce) : o.nonce_text;
    std::string s =
        "<wsse:Security s:mustUnderstand=\"1\""
        " xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\""
        " xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
        "<wsse:UsernameToken><wsse:Username>" + o.user + "</wsse:Username>";
    // An empty type leaves the attribute out altogether instead of sending it empty.
    s += o.type.empty() ? "<wsse:Password>" : "<wsse:Password Type=\"" + o.type + "\">";
    s += digest + "</wsse:Password>";
    s += "<wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#Base64Binary\">" +
         nonce + "</wsse:Nonce>";
    if (o.with_created) s += "<wsu:Created>" + o.created + "</wsu:Created>";
    s += "</wsse:UsernameToken></wsse:Security>";
    return s;
}

std::string AuthEnvelope(const std::string &body) { return Envelope(body, SecurityHeader()); }

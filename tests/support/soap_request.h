// SOAP 1.2 requests as clients send them: the envelope with the usual
// prefixes and the WS-Security UsernameToken with its password digest. No
// test framework: the fuzzing harnesses build their requests with it too.
#pragma once

#include <string>

extern const char kTestUser[];
extern const char kTestPassword[];

// A SOAP 1.2 envelope declaring the usual prefixes around body (and header).
std::string Envelope(const std::string &body, const std::string &header = "");

struct TokenOptions {
    std::string user = kTestUser;
    std::string password = kTestPassword;
    std::string nonce = "0123456789abcdef";  // raw bytes, sent in Base64
    std::string created = "2026-12-27T10:00:00Z";
    std::string type =
        "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#PasswordDigest";
    bool with_created = true;
    // replaces the computed digest / Base64 nonce text when not empty
    std::string digest_text;
    std::string nonce_text;
};
// Base64(SHA-1(nonce, created, password)), computed with OpenSSL.
std::string PasswordDigest(const std::string &nonce, const std::string &created, const std::string &password);
std::string Base64(const std::string &bytes);
std::string SecurityHeader(const TokenOptions &o = TokenOptions());
// Envelope with a valid token for the test account.
std::string AuthEnvelope(const std::string &body);

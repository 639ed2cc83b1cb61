// Token readers. Numbers are read the way the "%d" conversion reads them
// (leading white space, an optional sign, digits), but without its undefined
// overflow: a number beyond int saturates, which every range test refuses.
// The stored client-profile token is compared within its field width only.
#include "media/tokens.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>

#include "frame/device_record.h"

namespace {

// Reads a number at s; false when no digit follows the space and sign.
// *end is set past the last digit on success.
bool ReadNumber(const char *s, int *value, const char **end) {
    while (isspace(static_cast<unsigned char>(*s))) s++;
    bool negative = *s == '-';
    if (*s == '-' || *s == '+') s++;
    if (!isdigit(static_cast<unsigned char>(*s))) return false;
    long long n = 0;
    for (; isdigit(static_cast<unsigned char>(*s)); s++) {
        if (n <= (long long)INT_MAX + 1) n = n * 10 + (*s - '0');
    }
    if (negative) n = -n;
    *value = n > INT_MAX ? INT_MAX : n < INT_MIN ? INT_MIN : static_cast<int>(n);
    *end = s;
    return true;
}

bool StartsWith(const char *text, const char *prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// "%d" after the prefix, or 0 when there are no digits.
int LeadingNumber(const char *rest) {
    int n = 0;
    const char *end;
    return ReadNumber(rest, &n, &end) ? n : 0;
}

// Two numbers joined by '_' directly after the first one's last digit.
bool ReadPair(const char *s, int *first, int *second) {
    const char *end;
    int a, b;
    if (!ReadNumber(s, &a, &end) || *end != '_' || !ReadNumber(end + 1, &b, &end)) return false;
    *first = a;
    *second = b;
    return true;
}

}  // namespace

bool IsCustomProfileToken(const DeviceContext *dc, const char *token) {
    if (!dc || !token) return false;
    const char *stored = dc->custom_profile.token;
    size_t n = strnlen(stored, sizeof dc->custom_profile.token);
    return strnlen(token, n + 1) == n && memcmp(token, stored, n) == 0;
}

ProfileTokenReading ParseProfileToken(const DeviceContext *dc, const char *token) {
    ProfileTokenReading r = {PROFILE_TOKEN_OTHER, 0, 0, false};
    if (!token) {
        r.kind = PROFILE_TOKEN_ABSENT;
    } else if (StartsWith(token, kProfilePrefix)) {
        r.kind = ReadPair(token + strlen(kProfilePrefix), &r.channel, &r.stream) ? PROFILE_TOKEN_FIXED
                                                                                 : PROFILE_TOKEN_MALFORMED;
    } else if (StartsWith(token, kAliasProfilePrefix)) {
        r.kind = PROFILE_TOKEN_ALIAS;
    } else if (IsCustomProfileToken(dc, token)) {
        r.kind = PROFILE_TOKEN_CUSTOM;
        r.custom_exists = dc->custom_profile.exists != 0;
    }
    return r;
}

ProfileChannelReading ParseProfileChannel(const DeviceContext *, const char *token) {
    ProfileChannelReading r = {PROFILE_CHANNEL_NONE, 0};
    if (!token) return r;
    if (StartsWith(token, kAliasProfilePrefix)) {
        r.kind = PROFILE_CHANNEL_ALIAS;
    } else if (StartsWith(token, kProfilePrefix)) {
        r.kind = PROFILE_CHANNEL_FIXED;
        r.channel = LeadingNumber(token + strlen(kProfilePrefix));
    }
    return r;
}

bool ParseIndexedToken(const char *prefix, const char *token, int *number) {
    if (!prefix || !token || !StartsWith(token, prefix)) return false;
    *number = LeadingNumber(token + strlen(prefix));
    return true;
}

bool ParseIndexedTokenStrict(const char *prefix, const char *token, int *number) {
    const char *end;
    if (!prefix || !token || !StartsWith(token, prefix)) return false;
    return ReadNumber(token + strlen(prefix), number, &end);
}

bool OptionsConfigAgrees(const char *operation, const char *prefix, const char *profile_token, int by_profile,
                         const char *config_token, int *by_config) {
    if (config_token && !ParseIndexedTokenStrict(prefix, config_token, by_config)) return false;
    if (profile_token && config_token && by_profile != *by_config) {
        printf("%s  configuration does not exist!\n", operation);
        return false;
    }
    return true;
}

bool ParseIndexedTokenPair(const char *prefix, const char *token, int *first, int *second) {
    if (!prefix || !token || !StartsWith(token, prefix)) return false;
    return ReadPair(token + strlen(prefix), first, second);
}

int TokenLastDigit(const char *token) {
    if (!token || !*token) return -1;
    return static_cast<unsigned char>(token[strlen(token) - 1]) - '0';
}

bool ChannelInRange(const DeviceContext *dc, int channel) {
    return dc && channel >= 0 && channel < dc->channel_count;
}

bool StreamInRange(int stream) { return stream == 0 || stream == 1; }

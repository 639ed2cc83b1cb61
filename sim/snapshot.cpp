// The snapshot page. Each channel's picture is encoded once at start with
// libjpeg: eight colour bars, shifted by one bar a channel, over a strip
// with one white square a channel number (channel 0 one square), so that
// every channel of a sixteen-channel camera looks different. The account
// check follows the library's two switches: the query's user and pwd are
// compared with the device account only while both are on, as only then
// does GetSnapshotUri put them into the address.
#include "sim/snapshot.h"

#include <setjmp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <jpeglib.h>

#include <string>
#include <vector>

#include "frame/dms.h"
#include "frame/httpd_connection.h"
#include "sim/connection.h"
#include "sim/host.h"
#include "sim/options.h"

namespace {

const char kSnapshotPath[] = "/cgi-bin/qel/images_cgi";
enum { kWidth = 320, kHeight = 240, kStrip = 40, kQuality = 80, kQueryMax = 1024 };

std::vector<std::string> g_pictures;  // by channel; written once before the workers start

struct ErrorExit {
    jpeg_error_mgr base;
    jmp_buf back;
};

void OnJpegError(j_common_ptr info) { longjmp(reinterpret_cast<ErrorExit *>(info->err)->back, 1); }

void Paint(int channel, unsigned char *rgb) {
    static const unsigned char kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                              {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    for (int y = 0; y < kHeight; y++) {
        for (int x = 0; x < kWidth; x++) {
            unsigned char *px = rgb + 3 * (y * kWidth + x);
            const unsigned char *colour = kBars[(x * 8 / kWidth + channel) % 8];
            if (y >= kHeight - kStrip) {
                // squares of 12 pixels every 20, one per channel number
                int square = x / 20;
                bool white = square <= channel && x % 20 >= 4 && x % 20 < 16 && y >= kHeight - kStrip + 14 &&
                             y < kHeight - kStrip + 26;
                static const unsigned char kWhite[3] = {255, 255, 255}, kBlack[3] = {16, 16, 16};
                colour = white ? kWhite : kBlack;
            }
            memcpy(px, colour, 3);
        }
    }
}

// Plain data only between setjmp and the encoder's calls: a longjmp skips destructors.
bool Encode(const unsigned char *rgb, unsigned char **out, unsigned long *size) {
    jpeg_compress_struct info;
    ErrorExit error;
    info.err = jpeg_std_error(&error.base);
    error.base.error_exit = OnJpegError;
    if (setjmp(error.back) != 0) {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, out, size);
    info.image_width = kWidth;
    info.image_height = kHeight;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, kQuality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<unsigned char *>(rgb + 3 * info.next_scanline * kWidth);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// The decoded value of key in the query, or false when it is absent.
bool QueryValue(const char *query, const char *key, char *out, size_t size) {
    size_t key_len = strlen(key);
    for (const char *p = query; *p != '\0';) {
        const char *end = strchr(p, '&');
        size_t len = end != nullptr ? (size_t)(end - p) : strlen(p);
        if (len > key_len && strncmp(p, key, key_len) == 0 && p[key_len] == '=') {
            size_t value_len = len - key_len - 1;
            if (value_len >= size) return false;
            char raw[kQueryMax];
            memcpy(raw, p + key_len + 1, value_len);
            raw[value_len] = '\0';
            httpd_strdecode(out, raw);
            return true;
        }
        if (len == key_len && strncmp(p, key, key_len) == 0) {
            out[0] = '\0';
            return true;
        }
        p += len + (end != nullptr ? 1 : 0);
    }
    return false;
}

// Compares without an early exit, so the time taken tells nothing of the password.
bool SameText(const char *a, const char *b) {
    size_t la = strlen(a), lb = strlen(b);
    unsigned char diff = la != lb;
    for (size_t i = 0; i < la && i < lb; i++) diff |= (unsigned char)(a[i] ^ b[i]);
    return diff == 0;
}

// Zero-filled first; size_word, when given, is set to the record's size.
template <class T> bool ReadRecord(uint32_t command, T *record, uint32_t *size_word = nullptr) {
    memset(record, 0, sizeof *record);
    if (size_word != nullptr) *size_word = sizeof *record;
    return dms_sysnetapi_ioctrl(DMS_CALL_TYPE, command, 0, record, (int)sizeof *record) == 0;
}

// True when the query names the device account, or when the device checks
// no digests. A failed read of the ONVIF switch counts as on, as in the
// library; a failed account read refuses.
bool AccountAdmitted(const char *query) {
    DMS_ONVIF_CFG onvif;
    bool onvif_read = ReadRecord(DMS_NET_GET_ONVIF_CFG, &onvif, &onvif.size);
    if (onvif_read && onvif.authentication == 0) return true;
    DMS_USER_CFG user;
    if (!ReadRecord(DMS_NET_GET_USER_CFG, &user)) return false;
    if (user.authentication == 0) return true;
    char name[sizeof user.name + 1] = {}, password[sizeof user.password + 1] = {};
    memcpy(name, user.name, sizeof user.name);
    memcpy(password, user.password, sizeof user.password);
    memset(&user, 0, sizeof user);
    char given_name[kQueryMax] = "", given_password[kQueryMax] = "";
    bool named = QueryValue(query, "user", given_name, sizeof given_name) &
                 QueryValue(query, "pwd", given_password, sizeof given_password);
    bool admitted = named & SameText(given_name, name) & SameText(given_password, password);
    memset(password, 0, sizeof password);
    memset(given_password, 0, sizeof given_password);
    return admitted;
}

}  // namespace

bool SnapshotInit(int channels) {
    std::vector<unsigned char> rgb((size_t)kWidth * kHeight * 3);
    g_pictures.clear();
    for (int ch = 0; ch < channels; ch++) {
        Paint(ch, rgb.data());
        unsigned char *out = nullptr;
        unsigned long size = 0;
        bool ok = Encode(rgb.data(), &out, &size);
        if (ok) g_pictures.emplace_back(reinterpret_cast<char *>(out), size);
        free(out);
        if (!ok) return false;
    }
    return true;
}

bool IsSnapshotTarget(const char *target) {
    size_t n = sizeof kSnapshotPath - 1;
    return strncmp(target, kSnapshotPath, n) == 0 && (target[n] == '\0' || target[n] == '?');
}

int ServeSnapshot(int fd, const char *target, bool head_only) {
    const char *query = strchr(target, '?');
    query = query != nullptr ? query + 1 : "";
    if (strlen(query) >= kQueryMax) return SendPlain(fd, "414 URI Too Long", "", "query too long\n", head_only);
    if (!AccountAdmitted(query)) return SendPlain(fd, "401 Unauthorized", "", "wrong or missing account\n", head_only);
    char text[16];
    long channel;
    if (!QueryValue(query, "channel", text, sizeof text) ||
        !ParseLong(text, 0, (long)g_pictures.size() - 1, &channel))
        return SendPlain(fd, "404 Not Found", "", "no such channel\n", head_only);
    const std::string &picture = g_pictures[(size_t)channel];
    char header[256];
    int n = snprintf(header, sizeof header,
                     "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: %zu\r\n"
                     "Cache-Control: no-store\r\nConnection: close\r\n\r\n",
                     picture.size());
    if (httpd_write_fully(fd, header, n) >= 0 && !head_only)
        httpd_write_fully(fd, picture.data(), (int)picture.size());
    return 200;
}

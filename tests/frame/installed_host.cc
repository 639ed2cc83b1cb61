// A host built only from an installed tree, as a firmware's web server is:
// the headers under <onvifdev/...> and the library through pkg-config. It
// serves one open request over a socketpair and checks the reply.
#include <onvifdev/device_record.h>
#include <onvifdev/dms.h>
#include <onvifdev/httpd_connection.h>
#include <onvifdev/onvif_server.h>

#include <arpa/inet.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

// What the firmware and the host web server provide; this host has no
// firmware behind it, so every device-management call fails.
extern "C" int dms_sysnetapi_ioctrl(int, unsigned int, int, void *, int) { return -1; }
extern "C" int httpd_clear_ndelay(int) { return 0; }
extern "C" int httpd_write_fully(int fd, const char *data, int length) {
    for (int done = 0; done < length;) {
        ssize_t n = send(fd, data + done, (size_t)(length - done), MSG_NOSIGNAL);
        if (n <= 0) return -1;
        done += (int)n;
    }
    return length;
}

static int DeviceClock(time_t *now, DMS_SYSTIME *) {
    *now = time(nullptr);
    return 0;
}
static int ConvertCharset(const char *, const char *, const char *, int, char *out, int) {
    out[0] = '\0';
    return 0;
}
static int ZoneOffset(int, int *hours, int *minutes) {
    *hours = *minutes = 0;
    return 0;
}

int main() {
    static DeviceContext dc;
    pthread_mutex_init(&dc.pull_points_lock, nullptr);
    pthread_mutex_init(&dc.subscriptions_lock, nullptr);
    dc.get_device_clock = DeviceClock;
    dc.convert_charset = ConvertCharset;
    dc.get_zone_offset = ZoneOffset;
    dc.channel_count = 1;

    static const char body[] =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
        "xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\"><s:Body><tds:GetWsdlUrl/></s:Body></s:Envelope>";
    char request[1024];
    int header = snprintf(request, sizeof request, "POST /onvif/device_service HTTP/1.1\r\nContent-Length: %d\r\n\r\n",
                          (int)strlen(body));
    int length = snprintf(request + header, sizeof request - (size_t)header, "%s", body);

    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 2;
    struct timeval limit = {5, 0};  // the library closes its end after the reply
    setsockopt(sv[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

    HttpdConnection conn;
    memset(&conn, 0, sizeof conn);
    conn.client_addr.sin_family = AF_INET;
    conn.client_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    conn.read_buf = request;
    conn.read_len = header + length;
    conn.body_start = header;
    conn.method = HTTPD_METHOD_POST;
    conn.content_length = length;
    conn.socket_fd = sv[0];
    conn.reset_on_send = -1;
    int served = Onvif_Server(&conn, &dc);

    static char reply[65536];
    size_t got = 0;
    for (ssize_t n; got < sizeof reply - 1 && (n = recv(sv[1], reply + got, sizeof reply - 1 - got, 0)) > 0;)
        got += (size_t)n;
    reply[got] = '\0';
    ONVIF_EventServerUnInit();
    printf("%s\n", reply);
    bool ok = served == 0 && strncmp(reply, "HTTP/1.1 200 ", 13) == 0 && strstr(reply, "GetWsdlUrlResponse");
    printf("installed host: %s\n", ok ? "served" : "FAILED");
    return ok ? 0 : 1;
}

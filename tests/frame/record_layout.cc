// Compiled with the 32-bit ARM compiler by the test run: the static
// assertions of these headers pin the host and device record layouts.
#include "frame/device_record.h"
#include "frame/dms.h"
#include "frame/httpd_connection.h"

static_assert(sizeof(void *) == 4, "this check is for the 32-bit target");

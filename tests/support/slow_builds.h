// The builds that run the tests slower than natively: the cross build for
// armhf runs every test program under qemu-arm, ten to forty times slower
// (ONVIF_TEST_EMULATED=1), and a sanitizer build several times slower
// (ONVIF_TEST_SANITIZED=1; ThreadSanitizer reports a race in the first round
// that has one). A test of many rounds runs fewer there, never fewer cases,
// and a window that a request must reach is wider.
#pragma once

#ifndef ONVIF_TEST_EMULATED
#define ONVIF_TEST_EMULATED 0
#endif
#ifndef ONVIF_TEST_SANITIZED
#define ONVIF_TEST_SANITIZED 0
#endif

constexpr int NativeOrEmulated(int native, int emulated) { return ONVIF_TEST_EMULATED ? emulated : native; }
constexpr int NativeOrSlow(int native, int slow) { return ONVIF_TEST_EMULATED || ONVIF_TEST_SANITIZED ? slow : native; }

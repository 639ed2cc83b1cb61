// Whether the tests run under the emulator: the cross build for armhf runs
// every test program under qemu-arm, ten to forty times slower than natively,
// and passes ONVIF_TEST_EMULATED=1. A test of many rounds runs fewer there
// (never fewer cases), and a window that a request must reach is wider.
#pragma once

#ifndef ONVIF_TEST_EMULATED
#define ONVIF_TEST_EMULATED 0
#endif

constexpr int NativeOrEmulated(int native, int emulated) { return ONVIF_TEST_EMULATED ? emulated : native; }

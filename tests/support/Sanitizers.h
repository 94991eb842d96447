// HALVANE_ASAN is defined when the program is built with AddressSanitizer, under GCC
// (__SANITIZE_ADDRESS__) or clang (__has_feature).
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HALVANE_ASAN 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(HALVANE_ASAN)
#define HALVANE_ASAN 1
#endif

#pragma once
// HX_UNDER_ADDRESS_SANITIZER: 1 in a build with AddressSanitizer (and, in this project's
// sanitizer build, UndefinedBehaviorSanitizer beside it), else 0; for the few checks that the
// sanitizers' own costs or needs make meaningless.
#if defined(__SANITIZE_ADDRESS__)
#define HX_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HX_UNDER_ADDRESS_SANITIZER 1
#endif
#endif
#ifndef HX_UNDER_ADDRESS_SANITIZER
#define HX_UNDER_ADDRESS_SANITIZER 0
#endif

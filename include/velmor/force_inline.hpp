#pragma once

// Small hot functions that GCC inlines into the read loops by itself and
// clang leaves as calls (16 % more instructions on a numeric file in the
// clang-built wheels). Forcing them under GCC too made its code slower.
#if defined(__clang__)
#define VELMOR_FORCE_INLINE [[gnu::always_inline]]
#else
#define VELMOR_FORCE_INLINE
#endif

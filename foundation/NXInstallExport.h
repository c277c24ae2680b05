#pragma once
// The library is built with hidden visibility; only the entry points that the
// host process calls (and the data object permFlag) carry this mark.
#define NX_EXPORT __attribute__((visibility("default")))

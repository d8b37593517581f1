// A stand-in header with one fault of each kind the header parity check finds.
#pragma once
#include <cstdint>
#define ERROR_MOD_NOT_FOUND 127L
#define PLATFORM_HAS_NO_SUCH_MACRO 1
typedef uint16_t LONG;
typedef struct tagNOT_RECT {
  LONG left;
} RECT;
static_assert(sizeof(POINTL) == 12);

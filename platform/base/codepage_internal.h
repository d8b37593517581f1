// Shared pieces of the code page and string tables of the platform base.
#pragma once

#include <windef.h>

#include <cstdint>
#include <span>

#include "base/wstr.h"

namespace plat {

// One entry of a sorted character table: a UTF-16 character and what it maps
// to (a byte or double-byte code, or another character).
struct CodePair {
  char16_t from;
  uint16_t to;
};

// base + nonspacing mark -> precomposed character.
struct Composition {
  char16_t base;
  char16_t mark;
  char16_t composed;
};

// The canonical compositions, sorted by base character and mark.
std::span<const Composition> Compositions();

// True for the code pages the machine has tables for (and CP_UTF8).
bool IsKnownCodePage(UINT codePage);

}  // namespace plat

#include <errhandlingapi.h>
#include <winnls.h>

/*
 * Checks and writes the two signature words that make a block a device context. SignDeviceContext
 * stores the signature in the first field and again as the last DWORD of the kDeviceContextBytes
 * block. Every check needs both words, so a pointer or handle fails until it has been signed.
 */
#include "render/core/device_context.h"

#include <cstring>

namespace xl::render {

bool IsValidDeviceContext(const DeviceContext* context) {
  if (context == nullptr || context->signature != kDeviceContextSignature) {
    return false;
  }
  // The trailing word lies past the end of the struct, so it is copied out as raw bytes instead of
  // being read through a field.
  DWORD tail;
  const BYTE* block = reinterpret_cast<const BYTE*>(context);
  std::memcpy(&tail, block + kDeviceContextBytes - sizeof tail, sizeof tail);
  return tail == kDeviceContextSignature;
}

DeviceContext* CheckDeviceContext(DHPDEV handle) {
  auto* context = reinterpret_cast<DeviceContext*>(handle);
  if (!IsValidDeviceContext(context)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return context;
}

DeviceContext* CheckSurfaceContext(SURFOBJ* surface) {
  if (surface == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The surface's dhpdev goes through the same checks, and a null handle fails inside
  // IsValidDeviceContext.
  return CheckDeviceContext(surface->dhpdev);
}

void SignDeviceContext(DeviceContext* context) {
  context->signature = kDeviceContextSignature;
  BYTE* block = reinterpret_cast<BYTE*>(context);
  std::memcpy(block + kDeviceContextBytes - sizeof(DWORD), &kDeviceContextSignature, sizeof(DWORD));
}

}  // namespace xl::render

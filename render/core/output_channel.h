// The output channel: the one buffered writer through which every byte the
// renderer produces leaves it, towards the sink the job chose (the spooler,
// the job spool file, both, or nowhere). Once the spooler refuses data the
// rest of the job's output is dropped.
#pragma once

#include <windows.h>

#include "render/core/device_context.h"
#include "render/xl2hb/xl2hb_encoder.h"

namespace xl::render {

// Buffers `length` bytes, or sends them on in chunks when they do not fit.
// FALSE when output is aborted or a flush failed.
[[nodiscard]] bool write(DeviceContext* context, const BYTE* bytes, DWORD length);
// Sends the buffered bytes. FALSE only when this flush aborted the output.
[[nodiscard]] bool flush(DeviceContext* context);
// write() with the length cut to 16 bits (the HP-GL/2 writer's texts).
[[nodiscard]] bool writeRaw(DeviceContext* context, const char* text, DWORD length);
// Empties the buffer and sets its capacity.
void resetOutputBuffer(DeviceContext* context);

// The encoder's view of a device context's output channel.
class ChannelSink final : public xl2hb::OutputSink {
 public:
  explicit ChannelSink(DeviceContext* context) : context_(context) {}
  [[nodiscard]] bool write(const BYTE* data, DWORD length) override {
    return render::write(context_, data, length);
  }

 private:
  DeviceContext* context_;
};

}  // namespace xl::render

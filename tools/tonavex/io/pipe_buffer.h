// The kernel buffer of a pipe the host reads or writes. The default (64 KiB on Linux) moves a
// 1080p frame in dozens of wake-ups of each side; a larger one takes a frame in a few.
#pragma once

namespace fx::host {

// The buffer size asked for: 1 MiB, the limit an unprivileged process has by default.
inline constexpr int kPipeBufferBytes = 1 << 20;

// Raises the buffer of `fd` to kPipeBufferBytes when `fd` is a pipe with a smaller one. Silent
// where it is no pipe, the system has no such control, or the system's limit refuses the size.
void WidenPipe(int fd) noexcept;

}  // namespace fx::host

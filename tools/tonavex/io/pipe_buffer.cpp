#include "io/pipe_buffer.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace fx::host {

void WidenPipe(int fd) noexcept {
#if defined(F_SETPIPE_SZ) && defined(F_GETPIPE_SZ)
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  const int current = fcntl(fd, F_GETPIPE_SZ);
  if (current < 0 || current >= kPipeBufferBytes) return;
  // Refused (EPERM beyond the limit, EBUSY when the pipe holds more than fits): the pipe keeps
  // the buffer it has.
  (void)fcntl(fd, F_SETPIPE_SZ, kPipeBufferBytes);
#else
  (void)fd;
#endif
}

}  // namespace fx::host

/* A serial line whose modem status reads DCD off, as a USB adapter on a
 * three-wire cable (TX, RX, ground) reports it: loaded with LD_PRELOAD by the
 * end-to-end tests over ptys.  A pty has no modem lines (TIOCMGET fails);
 * with this shim TIOCMGET succeeds with DSR and CTS up and DCD down, and
 * setting DTR and RTS succeeds. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <sys/ioctl.h>

int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* argument = va_arg(args, void*);
  va_end(args);
  if (request == TIOCMGET) {
    *(int*)argument = TIOCM_DSR | TIOCM_CTS;
    return 0;
  }
  if (request == TIOCMBIS || request == TIOCMBIC || request == TIOCMSET) return 0;
  static int (*real_ioctl)(int, unsigned long, ...);
  if (!real_ioctl) real_ioctl = (int (*)(int, unsigned long, ...))dlsym(RTLD_NEXT, "ioctl");
  return real_ioctl(fd, request, argument);
}

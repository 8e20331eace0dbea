/* A slow disk for the receiver, loaded with LD_PRELOAD by the end-to-end
 * tests.  Every SLOW_DISK_EVERY bytes given to fwrite() for a regular file,
 * that fwrite() takes until more than SLOW_DISK_UNTIL bytes have come in on
 * the program's line meanwhile (at most SLOW_DISK_MAX_MS), as a disk that is
 * busy just long enough for the receive ring to pass the b_xoff mark.
 *
 * The program runs on one thread: while it is held in the write, what the
 * line brings waits in the kernel's buffers, and it takes all of that into
 * its ring at its next step.  A pty's line discipline shows only 4 KiB of
 * what waits (FIONREAD), so the shim takes the bytes off the line itself
 * while the write is held, counts them, and gives them to the program's next
 * reads of its line (its polls see them waiting): the ring then gets them at
 * once, as when they had waited in the kernel.  Why wait on the line and not
 * for a fixed time: at 115200 bps the 511 bytes between the b_xoff mark
 * (15872) and a full ring take 44 ms, and a fixed sleep either stays under
 * the mark or, on a busy machine, overruns the ring.  With SLOW_DISK_UNTIL
 * at -1 a stall lasts SLOW_DISK_MAX_MS and the bytes stay in the kernel (a
 * disk that is merely slow).
 *
 * The line is the program's first descriptor above 2 that is a terminal or a
 * socket (a pty end of the cable, a TCP connection).  Each stall is logged to
 * SLOW_DISK_LOG as "stall <bytes written> <bytes come in meanwhile>
 * <milliseconds>".
 *
 * With SLOW_DISK_SYNC_MS_PER_MIB, fsync() and fdatasync() of a regular file
 * take that long for every MiB given to fwrite() since the last of them, as
 * a disk that writes only when asked to; each is logged as
 * "sync <bytes> <milliseconds>".
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static size_t (*real_fwrite)(const void*, size_t, size_t, FILE*);
static unsigned long long written, next_stall, every;
static long until_count = 15880, max_ms = 5000;
static int ready;
static ssize_t (*real_read)(int, void*, size_t);
static int (*real_ppoll)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*);
/* What came in on the line while a write was held, for the program's next reads. */
static unsigned char held[1 << 18];
static size_t held_at, held_end;
static int held_fd = -1;
static long sync_ms_per_mib;
static unsigned long long unsynced; /* shared with a flushing thread: atomic */
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);

/* The program's line: the first terminal or socket above standard error. */
static int line_fd(void) {
    struct stat st;
    for (int fd = 3; fd < 256; ++fd)
        if (fstat(fd, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode)) && (isatty(fd) || S_ISSOCK(st.st_mode)))
            return fd;
    return -1;
}

/* Takes what has come in on the line into the held bytes. */
static void take_from_line(int fd) {
    while (held_end < sizeof held) {
        ssize_t n = real_read(fd, held + held_end, sizeof held - held_end);
        if (n <= 0) break;
        held_end += (size_t)n;
    }
}

static void set_up(void) {
    const char* text;
    ready = 1;
    real_fwrite = (size_t (*)(const void*, size_t, size_t, FILE*))dlsym(RTLD_NEXT, "fwrite");
    every = (text = getenv("SLOW_DISK_EVERY")) ? strtoull(text, NULL, 10) : 0;
    next_stall = every;
    if ((text = getenv("SLOW_DISK_UNTIL"))) until_count = strtol(text, NULL, 10);
    if ((text = getenv("SLOW_DISK_MAX_MS"))) max_ms = strtol(text, NULL, 10);
    if ((text = getenv("SLOW_DISK_SYNC_MS_PER_MIB"))) sync_ms_per_mib = strtol(text, NULL, 10);
    real_fsync = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    real_fdatasync = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    real_read = (ssize_t (*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    real_ppoll = (int (*)(struct pollfd*, nfds_t, const struct timespec*, const sigset_t*))dlsym(RTLD_NEXT, "ppoll");
}

static long elapsed_ms(const struct timespec* since) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since->tv_sec) * 1000 + (now.tv_nsec - since->tv_nsec) / 1000000;
}

static void stall(void) {
    struct timespec start, step = {0, 500000};
    const int fd = until_count < 0 ? -1 : line_fd();
    size_t before = held_end - held_at;
    clock_gettime(CLOCK_MONOTONIC, &start);
    if (fd >= 0) held_fd = fd;
    while (elapsed_ms(&start) < max_ms) {
        if (fd >= 0) take_from_line(fd);
        if (fd >= 0 && (long)(held_end - held_at - before) > until_count) break;
        nanosleep(&step, NULL);
    }
    long reached = fd >= 0 ? (long)(held_end - held_at - before) : -1;
    const char* log = getenv("SLOW_DISK_LOG");
    FILE* out = log ? fopen(log, "a") : NULL;
    if (out) {
        fprintf(out, "stall %llu %ld %ld\n", written, reached, elapsed_ms(&start));
        fclose(out);
    }
}

static int slow_sync(int fd, int (*real)(int)) {
    struct stat st;
    struct timespec start;
    if (sync_ms_per_mib && fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        unsigned long long bytes = __atomic_exchange_n(&unsynced, 0, __ATOMIC_SEQ_CST);
        long ms = (long)(bytes * (unsigned long long)sync_ms_per_mib / (1024 * 1024));
        struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
        clock_gettime(CLOCK_MONOTONIC, &start);
        nanosleep(&pause, NULL);
        const char* log = getenv("SLOW_DISK_LOG");
        FILE* out = log ? fopen(log, "a") : NULL;
        if (out) {
            fprintf(out, "sync %llu %ld\n", bytes, elapsed_ms(&start));
            fclose(out);
        }
    }
    return real(fd);
}

ssize_t read(int fd, void* buffer, size_t count) {
    if (!ready) set_up();
    if (fd != held_fd || held_at == held_end) return real_read(fd, buffer, count);
    size_t n = held_end - held_at < count ? held_end - held_at : count;
    memcpy(buffer, held + held_at, n);
    held_at += n;
    if (held_at == held_end) held_at = held_end = 0;
    return (ssize_t)n;
}

/* The program's wait sees the held bytes waiting on its line. */
int ppoll(struct pollfd* fds, nfds_t count, const struct timespec* timeout, const sigset_t* mask) {
    if (!ready) set_up();
    int waiting = -1;
    for (nfds_t i = 0; i < count; ++i)
        if (fds[i].fd == held_fd && held_at < held_end && (fds[i].events & POLLIN)) waiting = (int)i;
    if (waiting < 0) return real_ppoll(fds, count, timeout, mask);
    struct timespec now = {0, 0};
    int ready_count = real_ppoll(fds, count, &now, mask);
    if (ready_count < 0) ready_count = 0;
    if (!fds[waiting].revents) ++ready_count;
    fds[waiting].revents |= POLLIN;
    return ready_count;
}

int fsync(int fd) {
    if (!ready) set_up();
    return slow_sync(fd, real_fsync);
}

int fdatasync(int fd) {
    if (!ready) set_up();
    return slow_sync(fd, real_fdatasync);
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    struct stat st;
    if (!ready) set_up();
    if (sync_ms_per_mib && fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode))
        __atomic_add_fetch(&unsynced, (unsigned long long)size * count, __ATOMIC_SEQ_CST);
    if (every && fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode)) {
        written += (unsigned long long)size * count;
        if (written >= next_stall) {
            next_stall = written + every;
            stall();
        }
    }
    return real_fwrite(data, size, count, stream);
}

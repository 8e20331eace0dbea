/* A slow disk for the receiver, loaded with LD_PRELOAD by the end-to-end
 * tests.  Every SLOW_DISK_EVERY bytes given to fwrite() for a regular file,
 * that fwrite() takes until the program's receive ring holds more than
 * SLOW_DISK_UNTIL bytes (at most SLOW_DISK_MAX_MS), as a disk that is busy
 * just long enough for the ring to pass the b_xoff mark.
 *
 * Why wait on the ring and not for a fixed time: the receive interrupt fills
 * the ring at line speed while the main line is held in the write, and at
 * 115200 bps the 511 bytes between the b_xoff mark (15872) and a full ring
 * take 44 ms.  A fixed sleep either stays under the mark or, on a busy
 * machine, overruns the ring.  Waiting for the count to pass the mark makes
 * the pause certain and leaves nearly all of those 44 ms for the program to
 * notice it.
 *
 * The ring's count is the program's global rx_count (a 16-bit atomic); the
 * test finds its offset in the executable with nm and passes it in
 * SLOW_DISK_RX_COUNT (hexadecimal); the shim adds the executable's load
 * address.  Each stall is logged to SLOW_DISK_LOG as
 * "stall <bytes written> <ring count reached> <milliseconds>".
 *
 * With SLOW_DISK_SYNC_MS_PER_MIB, fsync() and fdatasync() of a regular file
 * take that long for every MiB given to fwrite() since the last of them, as
 * a disk that writes only when asked to; each is logged as
 * "sync <bytes> <milliseconds>".
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <link.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

static size_t (*real_fwrite)(const void*, size_t, size_t, FILE*);
static unsigned long long written, next_stall, every;
static long until_count = 15880, max_ms = 5000;
static volatile const int16_t* ring_count;
static int ready;
static long sync_ms_per_mib;
static unsigned long long unsynced; /* shared with a flushing thread: atomic */
static int (*real_fsync)(int);
static int (*real_fdatasync)(int);

static int take_main_program(struct dl_phdr_info* info, size_t size, void* data) {
    (void)size;
    *(uintptr_t*)data = info->dlpi_addr; /* the first object is the executable */
    return 1;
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
    if ((text = getenv("SLOW_DISK_RX_COUNT"))) {
        uintptr_t base = 0;
        dl_iterate_phdr(take_main_program, &base);
        ring_count = (volatile const int16_t*)(base + strtoull(text, NULL, 16));
    }
}

static long elapsed_ms(const struct timespec* since) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - since->tv_sec) * 1000 + (now.tv_nsec - since->tv_nsec) / 1000000;
}

static void stall(void) {
    struct timespec start, step = {0, 500000};
    int16_t reached = -1;
    clock_gettime(CLOCK_MONOTONIC, &start);
    while (ring_count && (reached = *ring_count) <= until_count && elapsed_ms(&start) < max_ms)
        nanosleep(&step, NULL);
    const char* log = getenv("SLOW_DISK_LOG");
    FILE* out = log ? fopen(log, "a") : NULL;
    if (out) {
        fprintf(out, "stall %llu %d %ld\n", written, reached, elapsed_ms(&start));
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

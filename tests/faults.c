/* A library to preload into the program: it passes every read(2) and
 * write(2) on to the C library, logs those on standard input, output and
 * error, and spoils one of them as its environment says.
 *
 *   FAULTS_LOG    file to append one line per call to: "r FD RESULT ERRNO"
 *                 or "w FD RESULT ERRNO" (ERRNO 0 where the call worked)
 *   FAULTS_CALL   "read" (reads of fd 0) or "write" (writes to fd 1)
 *   FAULTS_AT     which such call is spoilt, counting from 1
 *   FAULTS_DO     "once": that call fails with FAULTS_ERRNO;
 *                 "always": that call and every later one fail so;
 *                 "short": that call transfers half of what it was asked
 *                 for (at least one byte);
 *                 "eintr": that call fails with EINTR, before doing anything;
 *                 "short_then": that call transfers half, and the next one
 *                 fails with FAULTS_ERRNO
 *   FAULTS_ERRNO  the errno of a failure, as a number
 *
 * Without FAULTS_CALL nothing is spoilt and the calls are only logged. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "spoil.h"

static ssize_t (*real_read)(int, void *, size_t);
static ssize_t (*real_write)(int, const void *, size_t);

static int log_fd = -1;

static void set_up(void) {
  const char *log = getenv("FAULTS_LOG");
  void *next_read = dlsym(RTLD_NEXT, "read");
  void *next_write = dlsym(RTLD_NEXT, "write");
  /* ISO C has no cast from an object pointer to a function pointer. */
  memcpy(&real_read, &next_read, sizeof real_read);
  memcpy(&real_write, &next_write, sizeof real_write);
  if (log != NULL) {
    log_fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }
  spoil_set_up();
}

static void log_call(char op, int fd, ssize_t result, int error) {
  char line[64];
  int n;
  if (log_fd < 0) {
    return;
  }
  n = snprintf(line, sizeof line, "%c %d %ld %d\n", op, fd, (long)result, error);
  if (n > 0 && real_write(log_fd, line, (size_t)n) < 0) {
    log_fd = -1;
  }
}

/* Logs a call on the standard descriptors and returns its result, with
 * errno as the call left it. */
static ssize_t logged(char op, int fd, ssize_t result, int error) {
  if (fd >= 0 && fd <= 2) {
    log_call(op, fd, result, result < 0 ? error : 0);
  }
  errno = error;
  return result;
}

ssize_t read(int fd, void *buf, size_t count) {
  int fails;
  ssize_t result;
  if (real_read == NULL) {
    set_up();
  }
  fails = spoil('r', fd, &count);
  if (fails != 0) {
    return logged('r', fd, -1, fails);
  }
  result = real_read(fd, buf, count);
  return logged('r', fd, result, errno);
}

ssize_t write(int fd, const void *buf, size_t count) {
  int fails;
  ssize_t result;
  if (real_read == NULL) {
    set_up();
  }
  fails = spoil('w', fd, &count);
  if (fails != 0) {
    return logged('w', fd, -1, fails);
  }
  result = real_write(fd, buf, count);
  return logged('w', fd, result, errno);
}

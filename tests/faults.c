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

static ssize_t (*real_read)(int, void *, size_t);
static ssize_t (*real_write)(int, const void *, size_t);

static int log_fd = -1;
static char fault_op;     /* 'r' or 'w': the calls counted */
static int fault_fd = -1; /* and the descriptor they are on */
static long fault_at;
static int fault_errno;
static enum { NOTHING, ONCE, ALWAYS, SHORT, EINTR_ONCE, SHORT_THEN } fault_do = NOTHING;
static long calls;

static void set_up(void) {
  const char *log = getenv("FAULTS_LOG");
  const char *call = getenv("FAULTS_CALL");
  const char *what = getenv("FAULTS_DO");
  void *next_read = dlsym(RTLD_NEXT, "read");
  void *next_write = dlsym(RTLD_NEXT, "write");
  /* ISO C has no cast from an object pointer to a function pointer. */
  memcpy(&real_read, &next_read, sizeof real_read);
  memcpy(&real_write, &next_write, sizeof real_write);
  if (log != NULL) {
    log_fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }
  if (call == NULL || what == NULL) {
    return;
  }
  if (strcmp(call, "read") == 0) {
    fault_op = 'r';
    fault_fd = 0;
  } else if (strcmp(call, "write") == 0) {
    fault_op = 'w';
    fault_fd = 1;
  }
  fault_at = getenv("FAULTS_AT") != NULL ? atol(getenv("FAULTS_AT")) : 0;
  fault_errno = getenv("FAULTS_ERRNO") != NULL ? atoi(getenv("FAULTS_ERRNO")) : EIO;
  fault_do = strcmp(what, "once") == 0         ? ONCE
             : strcmp(what, "always") == 0     ? ALWAYS
             : strcmp(what, "short") == 0      ? SHORT
             : strcmp(what, "eintr") == 0      ? EINTR_ONCE
             : strcmp(what, "short_then") == 0 ? SHORT_THEN
                                               : NOTHING;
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

/* Counts a call of `op` on `fd` and spoils it if its turn has come:
 * returns the errno it must fail with, or 0 to make it, perhaps with a
 * smaller `count`. */
static int spoil(char op, int fd, size_t *count) {
  if (real_read == NULL) {
    set_up();
  }
  if (fault_do == NOTHING || op != fault_op || fd != fault_fd) {
    return 0;
  }
  ++calls;
  if (fault_do == SHORT_THEN && calls == fault_at + 1) {
    return fault_errno;
  }
  if (calls != fault_at && !(fault_do == ALWAYS && calls > fault_at)) {
    return 0;
  }
  switch (fault_do) {
  case ONCE:
  case ALWAYS:
    return fault_errno;
  case EINTR_ONCE:
    return EINTR;
  case SHORT:
  case SHORT_THEN:
    *count = *count > 1 ? *count / 2 : *count;
    return 0;
  case NOTHING:
    break;
  }
  return 0;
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
  const int fails = spoil('r', fd, &count);
  ssize_t result;
  if (fails != 0) {
    return logged('r', fd, -1, fails);
  }
  result = real_read(fd, buf, count);
  return logged('r', fd, result, errno);
}

ssize_t write(int fd, const void *buf, size_t count) {
  const int fails = spoil('w', fd, &count);
  ssize_t result;
  if (fails != 0) {
    return logged('w', fd, -1, fails);
  }
  result = real_write(fd, buf, count);
  return logged('w', fd, result, errno);
}

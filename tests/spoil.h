/* What the faults library (faults.c) and the tracer (tracer.c) share:
 * which read(2) of standard input or write(2) of standard output to
 * spoil, and how, as the environment says (faults.c lists the variables),
 * counted the same way by both. */
#ifndef SPOIL_H
#define SPOIL_H

#include <errno.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

static char fault_op;     /* 'r' or 'w': the calls counted */
static int fault_fd = -1; /* and the descriptor they are on */
static long fault_at;
static int fault_errno;
static enum { NOTHING, ONCE, ALWAYS, SHORT, EINTR_ONCE, SHORT_THEN } fault_do = NOTHING;
static long calls;

/* Reads FAULTS_CALL, FAULTS_AT, FAULTS_DO and FAULTS_ERRNO. */
static void spoil_set_up(void) {
  const char *call = getenv("FAULTS_CALL");
  const char *what = getenv("FAULTS_DO");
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

/* Counts a call of `op` on `fd` and spoils it if its turn has come:
 * returns the errno it must fail with, or 0 to make it, perhaps with a
 * smaller `count`. */
static int spoil(char op, int fd, size_t *count) {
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

#endif

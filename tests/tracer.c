/* Runs a program under ptrace(2) and does to its read(2) and write(2)
 * system calls what the faults library does to its calls of read() and
 * write(), for a program no preloaded library can reach: a static one.
 * It logs each such call on standard input, output and error, and spoils
 * one of them, as the same environment says (see faults.c):
 *
 *   tracer PROGRAM [ARG...]
 *
 * FAULTS_LOG, FAULTS_CALL, FAULTS_AT, FAULTS_DO and FAULTS_ERRNO as there.
 * A failure is made by turning the call into one the kernel does not know,
 * so that it does nothing, and giving it the errno as it returns; a short
 * call by halving the count it asks for. The tracer ends as the program
 * does: with its exit status, or by the signal that ended it. x86-64
 * only, as the registers are read by name. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#ifndef __x86_64__
#error "the tracer reads x86-64 registers"
#endif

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

static void log_call(char op, int fd, long result) {
  char line[64];
  int n;
  if (log_fd < 0) {
    return;
  }
  /* The kernel's result: a negative errno where the call failed. */
  n = snprintf(line, sizeof line, "%c %d %ld %ld\n", op, fd, result < 0 ? -1L : result,
               result < 0 ? -result : 0L);
  if (n > 0 && write(log_fd, line, (size_t)n) < 0) {
    log_fd = -1;
  }
}

/* Counts a call of `op` on `fd` and spoils it if its turn has come:
 * returns the errno it must fail with, or 0 to make it, perhaps with a
 * smaller `count`. The same rules as the faults library's. */
static int spoil(char op, int fd, unsigned long long *count) {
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

static void fail(const char *what) {
  fprintf(stderr, "tracer: %s: %s\n", what, strerror(errno));
  exit(125);
}

int main(int argc, char *argv[]) {
  pid_t child;
  int status;
  /* The call the program is in, between its entry and its exit: 'r', 'w'
   * or 0 for one not watched; its descriptor; the errno it is made to
   * fail with, or 0. */
  char op = 0;
  int fd = -1;
  int fails = 0;

  if (argc < 2) {
    fprintf(stderr, "usage: tracer PROGRAM [ARG...]\n");
    return 2;
  }
  child = fork();
  if (child < 0) {
    fail("fork");
  }
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, NULL, NULL) != 0) {
      fail("PTRACE_TRACEME");
    }
    raise(SIGSTOP);
    execvp(argv[1], argv + 1);
    fprintf(stderr, "tracer: cannot run %s: %s\n", argv[1], strerror(errno));
    _exit(127);
  }
  set_up();
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) {
    fail("waiting for the program to start");
  }
  if (ptrace(PTRACE_SETOPTIONS, child, NULL,
             (void *)(long)(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL)) != 0) {
    fail("PTRACE_SETOPTIONS");
  }
  if (ptrace(PTRACE_SYSCALL, child, NULL, NULL) != 0) {
    fail("PTRACE_SYSCALL");
  }
  for (;;) {
    int signal_to_pass = 0;
    if (waitpid(child, &status, 0) != child) {
      fail("waitpid");
    }
    if (WIFEXITED(status)) {
      return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
      /* Ended by the same signal, so whoever started the tracer sees it. */
      signal(WTERMSIG(status), SIG_DFL);
      kill(getpid(), WTERMSIG(status));
      return 128 + WTERMSIG(status);
    }
    if (WSTOPSIG(status) == (SIGTRAP | 0x80)) {
      struct __ptrace_syscall_info info;
      struct user_regs_struct regs;
      if (ptrace(PTRACE_GET_SYSCALL_INFO, child, (void *)sizeof info, &info) <= 0 ||
          ptrace(PTRACE_GETREGS, child, NULL, &regs) != 0) {
        fail("reading the program's call");
      }
      if (info.op == PTRACE_SYSCALL_INFO_ENTRY) {
        op = info.entry.nr == SYS_read ? 'r' : info.entry.nr == SYS_write ? 'w' : 0;
        fd = (int)info.entry.args[0];
        fails = 0;
        if (op != 0 && fd >= 0 && fd <= 2) {
          unsigned long long count = regs.rdx;
          fails = spoil(op, fd, &count);
          if (fails != 0) {
            regs.orig_rax = (unsigned long long)-1; /* no such call: it does nothing */
          }
          regs.rdx = count;
          if (ptrace(PTRACE_SETREGS, child, NULL, &regs) != 0) {
            fail("changing the program's call");
          }
        } else {
          op = 0;
        }
      } else if (info.op == PTRACE_SYSCALL_INFO_EXIT && op != 0) {
        if (fails != 0) {
          regs.rax = (unsigned long long)-(long long)fails;
          if (ptrace(PTRACE_SETREGS, child, NULL, &regs) != 0) {
            fail("changing the program's call");
          }
        }
        log_call(op, fd, (long)regs.rax);
        op = 0;
      }
    } else if (WSTOPSIG(status) != SIGTRAP) {
      signal_to_pass = WSTOPSIG(status); /* a signal for the program */
    }
    if (ptrace(PTRACE_SYSCALL, child, NULL, (void *)(long)signal_to_pass) != 0) {
      fail("PTRACE_SYSCALL");
    }
  }
}

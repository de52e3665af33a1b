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

#include "spoil.h"

#ifndef __x86_64__
#error "the tracer reads x86-64 registers"
#endif

static int log_fd = -1;

static void set_up(void) {
  const char *log = getenv("FAULTS_LOG");
  if (log != NULL) {
    log_fd = open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  }
  spoil_set_up();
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
          size_t count = regs.rdx;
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

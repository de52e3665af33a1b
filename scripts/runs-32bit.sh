#!/bin/sh
# Tells whether this machine runs 32-bit x86 programs at all: assembles
# the smallest static i386 program (it only exits with status 0) and starts
# it. Exit status 0 when it ran, 1 when it did not or could not be built.
set -u

dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT

# The dollars are the assembler's immediate operands, not the shell's.
# shellcheck disable=SC2016
printf '.globl _start\n_start:\n  movl $1, %%eax\n  xorl %%ebx, %%ebx\n  int $0x80\n' >"$dir/exit.s"
if as --32 -o "$dir/exit.o" "$dir/exit.s" 2>/dev/null &&
  ld -m elf_i386 -o "$dir/exit" "$dir/exit.o" 2>/dev/null &&
  "$dir/exit" 2>/dev/null; then
  status=0
else
  status=1
fi
exit $status

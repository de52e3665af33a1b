# shellcheck shell=sh
# Sourced by the scripts that undo what they set up; not a command of its
# own. Sourcing it a second time changes nothing.

# at_exit COMMAND: runs COMMAND when the script ends, however it ends,
# after those added later. An interrupt ends the script too.
if [ -z "${at_exit_commands:-}" ]; then
  at_exit_commands=":"
  trap 'exit 130' INT TERM HUP
fi
at_exit() {
  at_exit_commands="$1; $at_exit_commands"
  # shellcheck disable=SC2064
  trap "$at_exit_commands" EXIT
}

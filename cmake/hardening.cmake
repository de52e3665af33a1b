# Hardening, on by default: a stack protector, fortified libc calls
# (level 3, which also checks calls whose sizes are known only at run
# time), stack clash and control-flow protection where the compiler has
# them, and read-only relocations bound at start-up. A target of its own,
# which the options target passes on to every program of the project, and
# which the benchmark's C peer links too.
include(CheckCXXCompilerFlag)

add_library(calcolatrice_hardening INTERFACE)
option(CALCOLATRICE_HARDENING "Build hardened" ON)
if(NOT CALCOLATRICE_HARDENING)
  return()
endif()

target_compile_options(calcolatrice_hardening INTERFACE
  -fstack-protector-strong -Wformat -Werror=format-security)
foreach(flag -fstack-clash-protection -fcf-protection)
  string(MAKE_C_IDENTIFIER "CALCOLATRICE_HAS${flag}" has_flag)
  check_cxx_compiler_flag(${flag} ${has_flag})
  if(${has_flag})
    target_compile_options(calcolatrice_hardening INTERFACE ${flag})
  endif()
endforeach()

# _FORTIFY_SOURCE works only when optimising, and gets in the way of the
# sanitizers, which check the same calls their own way. Where the flags
# given already set a level (dpkg-buildflags' CPPFLAGS, which debhelper
# adds to CFLAGS and CXXFLAGS, set 2), it is undefined after them and set
# again to 3, so that the compiler warns of no redefinition.
if(NOT CALCOLATRICE_SANITIZE)
  if(CMAKE_CXX_FLAGS MATCHES "-D_FORTIFY_SOURCE=")
    target_compile_options(calcolatrice_hardening INTERFACE
      $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE> $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=3>)
  else()
    target_compile_definitions(calcolatrice_hardening INTERFACE
      $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=3>)
  endif()
endif()

if(MINGW)
  # With -static the checks come from libssp, which also reads a random
  # canary through ADVAPI32, a DLL of Windows' own.
  target_link_libraries(calcolatrice_hardening INTERFACE ssp)
else()
  target_link_options(calcolatrice_hardening INTERFACE LINKER:-z,relro LINKER:-z,now)
endif()

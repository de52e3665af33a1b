# The release's tests (ctest --preset release): the packages, made once,
# then each check of them; each program they hold, unpacked with nothing
# beside it; every build agreeing; and the tarball's program on an older
# Linux.
set(dist ${CMAKE_CURRENT_BINARY_DIR}/dist)
set(again ${CMAKE_CURRENT_BINARY_DIR}/again)
set(unpacked ${CMAKE_CURRENT_BINARY_DIR}/unpacked)

# -- The packages, and what the checks of them take them from.
release_test(release.packages 1800 SETUP FIXTURES deps.deb
             COMMAND ${CMAKE_COMMAND} -P ${here}/packages.cmake ${dist} ${folders})
# The second build, under another umask, time zone and locale, in other
# folders, so that comparing its bytes shows the packages depend on none
# of them.
release_test(release.second-build 3600 SETUP FIXTURES deps.deb
             COMMAND sh -c "umask 077 && TZ=Asia/Tokyo LANG=it_IT.UTF-8 LC_ALL= exec \"$@\""
                     sh ${CMAKE_COMMAND} -P ${here}/second-build.cmake ${again} ${builds})
release_test(release.unpacked 300 SETUP FIXTURES release.packages
             COMMAND ${CMAKE_COMMAND} -P ${here}/unpack.cmake ${dist} ${unpacked})
# CycloneDX's own library, at the versions tests/bom/package-lock.json
# pins, for the check of the bills of materials, from npm's registry.
set(bom_modules ${CMAKE_CURRENT_BINARY_DIR}/bom-validator)
foreach(file package.json package-lock.json .npmrc)
  configure_file(${top}/tests/bom/${file} ${bom_modules}/${file} COPYONLY)
endforeach()
release_test(release.bom-validator 600 SETUP LABELS archive FIXTURES deps.bom
             COMMAND npm ci --omit=optional --prefix ${bom_modules})

# -- Each check of the packages (tests/package_test.py --check NAME),
# given the packages, the second build's, and the programs as the builds
# left them, each with its twin of the second build.
set(package_test ${debian_python} ${top}/tests/package_test.py)
set(packages ${dist} ${again}/dist)
foreach(build IN LISTS builds)
  get_filename_component(name ${exe_${build}} NAME)
  list(APPEND packages ${exe_${build}} ${again}/${build}/${name})
endforeach()
release_test(release.contents 900 LABELS package FIXTURES release.packages deps.package
             COMMAND ${package_test} --check contents ${packages})
release_test(release.lintian 900 LABELS package FIXTURES release.packages deps.package
             COMMAND ${package_test} --check lintian ${packages})
release_test(release.man-pages 900 LABELS package FIXTURES release.packages deps.package
             COMMAND ${package_test} --check man-pages ${packages})
release_test(release.hardening 900 LABELS package FIXTURES release.packages deps.package
             COMMAND ${package_test} --check hardening ${packages})
release_test(release.checksums 900 LABELS package FIXTURES release.packages deps.package
             COMMAND ${package_test} --check checksums ${packages})
release_test(release.same-bytes 900 LABELS package
             FIXTURES release.packages release.second-build deps.package
             COMMAND ${package_test} --check same-bytes ${packages})
release_test(release.libc 900 LABELS package
             FIXTURES release.packages release.second-build deps.package
             COMMAND ${package_test} --check libc ${packages})
release_test(release.bom 900 LABELS package
             FIXTURES release.packages release.bom-validator deps.package
             COMMAND ${package_test} --check bom ${packages})
set_property(TEST release.bom APPEND PROPERTY ENVIRONMENT
             CALCOLATRICE_BOM_MODULES=${bom_modules}/node_modules)
release_test(release.elf-notes 900 LABELS package FIXTURES release.packages deps.package
             COMMAND ${package_test} --check elf-notes ${packages})

# Two builds of make package by Debian's reprotest, varying all it can.
release_test(release.reprotest 5400 LABELS package FIXTURES deps.reprotest
             COMMAND sh ${top}/scripts/reprotest.sh ${CMAKE_CURRENT_BINARY_DIR}/reprotest)

# -- Each program the packages hold, unpacked with nothing beside it: the
# end-to-end tests, and the exes from their code.
set(tarball calcolatrice-${PROJECT_VERSION})
release_test(release.e2e.deb 1800 LABELS e2e FIXTURES release.unpacked
             COMMAND ${python} ${top}/tests/dialogo_test.py -- ${unpacked}/deb/usr/bin/calcolatrice)
release_test(release.e2e.linux-x86_64 1800 LABELS e2e FIXTURES release.unpacked
             COMMAND ${python} ${top}/tests/dialogo_test.py -- --emulator-of=${linux-x86_64}
                     ${unpacked}/${tarball}-linux-x86_64/calcolatrice)
release_test(release.e2e.linux-aarch64 1800 LABELS e2e qemu
             FIXTURES release.unpacked linux-aarch64.deps
             COMMAND ${python} ${top}/tests/dialogo_test.py -- --emulator-of=${linux-aarch64}
                     ${unpacked}/${tarball}-linux-aarch64/calcolatrice)
release_test(release.exe-from-its-code.win32 300 LABELS package FIXTURES release.unpacked
             COMMAND ${python} ${top}/tests/windows_exe_test.py x86_64-w64-mingw32-objdump
                     ${unpacked}/${tarball}-win32/calcolatrice.exe:${format_win32}:${exe_win32})
release_test(release.e2e.win32 1800 LABELS e2e wine FIXTURES release.unpacked win32.wine-start
             COMMAND ${python} ${top}/tests/dialogo_test.py --crlf -- --emulator-of=${win32}
                     ${unpacked}/${tarball}-win32/calcolatrice.exe)
release_test(release.exe-from-its-code.win64 300 LABELS package FIXTURES release.unpacked
             COMMAND ${python} ${top}/tests/windows_exe_test.py x86_64-w64-mingw32-objdump
                     ${unpacked}/${tarball}-win64/calcolatrice.exe:${format_win64}:${exe_win64})
release_test(release.e2e.win64 1800 LABELS e2e wine FIXTURES release.unpacked win64.wine-start
             COMMAND ${python} ${top}/tests/dialogo_test.py --crlf -- --emulator-of=${win64}
                     ${unpacked}/${tarball}-win64/calcolatrice.exe)
release_test(release.relink-from-source 1800 LABELS package FIXTURES release.unpacked
             COMMAND sh ${top}/tests/relink_test.sh ${dist} ${unpacked}
                     ${CMAKE_CURRENT_BINARY_DIR}/relink)

# Every build agreeing with the native program on random sessions.
release_test(release.builds-agree 3600 LABELS e2e wine qemu
             FIXTURES win32.wine-start win64.wine-start linux-aarch64.deps
             COMMAND ${python} ${top}/tests/builds_agree_test.py -- ${program_native}
                     -- ${program_win32} -- ${program_win64} -- ${program_linux-x86_64}
                     -- ${program_linux-aarch64})

# -- The reason for the tarballs: an older Linux (Debian 11), whose C and
# C++ libraries are older than those the .deb's program was linked
# against. The x86_64 tarball's program must pass the end-to-end tests
# there, and the .deb's must not even start.
release_test(release.debian11-root 1800 SETUP LABELS root archive
             FIXTURES release.unpacked deps.setup
             COMMAND sh ${top}/scripts/debian-root.sh make bullseye ${roots}/bullseye
                     ${unpacked}/${tarball}-linux-x86_64=${tarball}-linux-x86_64
                     ${unpacked}/deb/usr/bin/calcolatrice=calcolatrice-of-the-deb)
release_test(release.debian11-root-remove 300 CLEANUP release.debian11-root LABELS root
             COMMAND sh ${top}/scripts/debian-root.sh remove ${roots}/bullseye)
release_test(release.debian11.e2e.linux-x86_64 1800 LABELS e2e root
             FIXTURES release.debian11-root
             COMMAND ${python} ${top}/tests/dialogo_test.py -- chroot ${roots}/bullseye
                     /${tarball}-linux-x86_64/calcolatrice)
release_test(release.debian11.deb-program-refused 300 LABELS package root
             FIXTURES release.debian11-root
             COMMAND chroot ${roots}/bullseye /calcolatrice-of-the-deb --version)
set_tests_properties(release.debian11.deb-program-refused PROPERTIES
                     PASS_REGULAR_EXPRESSION "version `GLIBC_2\\.[0-9]+' not found")

# The release's tests (ctest --preset release): each build's packages,
# made apart, then gathered into the release, and each check of them,
# which reads only the packages of the builds it checks; each program
# they hold, unpacked with nothing beside it; every build agreeing; and
# the tarball's program on an older Linux.
set(parts ${CMAKE_CURRENT_BINARY_DIR}/parts)
set(dist ${CMAKE_CURRENT_BINARY_DIR}/dist)
set(again ${CMAKE_CURRENT_BINARY_DIR}/again)
set(unpacked ${CMAKE_CURRENT_BINARY_DIR}/unpacked)

# -- The packages, and what the checks of them take them from: each
# build's (release/packages.cmake part), in ${parts}/BUILD, which
# release.package.BUILD makes, then the release. For the builds of each
# kind (release/builds.cmake: deb, windows, static), ${KIND_parts} are
# their parts and ${KIND_packaged} those fixtures; ${x64} is the 64-bit
# Windows build.
set(package_part ${CMAKE_COMMAND} -P ${here}/packages.cmake part)
foreach(kind deb windows static)
  list(TRANSFORM ${kind}_builds PREPEND ${parts}/ OUTPUT_VARIABLE ${kind}_parts)
  list(TRANSFORM ${kind}_builds PREPEND release.package. OUTPUT_VARIABLE ${kind}_packaged)
endforeach()
foreach(build IN LISTS builds)
  set(msi)
  if(system_${build} STREQUAL "Windows")
    set(msi release.deps.msi)
    if(bits_${build} EQUAL 64)
      set(x64 ${build})
    endif()
  endif()
  release_test(release.package.${build} 1800 SETUP FIXTURES ${build}.build release.deps.deb ${msi}
               COMMAND ${package_part} ${parts}/${build} ${${build}})
endforeach()
list(TRANSFORM builds PREPEND ${parts}/ OUTPUT_VARIABLE all_parts)
list(TRANSFORM builds PREPEND release.package. OUTPUT_VARIABLE all_packaged)
release_test(release.packages 600 SETUP FIXTURES ${all_packaged}
             COMMAND ${CMAKE_COMMAND} -P ${here}/packages.cmake gather ${dist} ${all_parts})
list(TRANSFORM builds APPEND .deps OUTPUT_VARIABLE all_deps)
# The second build, under another umask, time zone and locale, in other
# folders, so that comparing its bytes shows the packages depend on none
# of them. Its locale, Italian with its decimal comma, is compiled from
# Debian's locale sources (the reprotest set) into a folder of its own,
# as a fresh machine has none but C and C.UTF-8.
release_test(release.second-build 3600 SETUP
             FIXTURES release.deps.deb release.deps.msi release.deps.reprotest ${all_deps}
             COMMAND sh -c "umask 077 && rm -rf \"$0\" && mkdir -p \"$0\" &&
                            localedef -i it_IT -f UTF-8 \"$0/it_IT.UTF-8\" &&
                            LOCPATH=\"$0\" TZ=Asia/Tokyo LANG=it_IT.UTF-8 LC_ALL= exec \"$@\""
                     ${again}.locale ${CMAKE_COMMAND} -P ${here}/second-build.cmake ${again}
                     ${builds})
release_test(release.unpacked 300 SETUP FIXTURES release.packages
             COMMAND ${CMAKE_COMMAND} -P ${here}/unpack.cmake ${dist} ${unpacked})
# CycloneDX's own library, at the versions tests/bom/package-lock.json
# pins, for the check of the bills of materials, from npm's registry.
set(bom_modules ${CMAKE_CURRENT_BINARY_DIR}/bom-validator)
foreach(file package.json package-lock.json .npmrc)
  configure_file(${top}/tests/bom/${file} ${bom_modules}/${file} COPYONLY)
endforeach()
release_test(release.bom-validator 600 SETUP LABELS archive FIXTURES release.deps.bom
             COMMAND npm ci --omit=optional --prefix ${bom_modules})

# -- The checks of the packages, by artefact, each driver's opening
# comment saying what it checks. Debian's python3 runs them, for its
# modules (python3-pefile, python3-debian).
set(drivers ${top}/tests)
# The Windows zips and their exes.
release_test(release.zips 900 LABELS package FIXTURES ${windows_packaged} release.deps.package
             COMMAND ${debian_python} ${drivers}/zips_test.py ${windows_parts})
# The Windows Installer packages, as msitools read them, and as Wine's
# msiexec installs, upgrades and removes them.
set(msi_fixtures ${windows_packaged} release.deps.msi release.deps.package)
release_test(release.msi 900 LABELS package FIXTURES ${msi_fixtures}
             COMMAND ${debian_python} ${drivers}/msi_test.py --check read ${windows_parts})
release_test(release.msi.install 1800 LABELS package wine FIXTURES ${msi_fixtures}
             COMMAND ${debian_python} ${drivers}/msi_test.py --check install
                     ${CMAKE_CURRENT_BINARY_DIR}/msi-prefixes ${windows_parts} ${${x64}})
# winget's and Scoop's manifests, of a copy of the release.
release_test(release.manifests 300 LABELS package
             FIXTURES release.packages release.deps.msi release.deps.package
             COMMAND ${debian_python} ${drivers}/manifests_test.py ${dist}
                     ${CMAKE_CURRENT_BINARY_DIR}/manifests)
# The Debian packages (the source package, the .deb it builds and the
# records of that build), and the native program.
release_test(release.deb 900 LABELS package FIXTURES ${deb_packaged} release.deps.package
             COMMAND ${debian_python} ${drivers}/deb_test.py --check contents ${deb_parts})
release_test(release.lintian 900 LABELS package
             FIXTURES ${deb_packaged} release.deps.package
             COMMAND ${debian_python} ${drivers}/deb_test.py --check lintian ${deb_parts})
release_test(release.man-pages 900 LABELS package
             FIXTURES ${deb_packaged} release.deps.package
             COMMAND ${debian_python} ${drivers}/deb_test.py --check man-pages ${deb_parts})
release_test(release.deb.hardening 900 LABELS package
             FIXTURES ${deb_packaged} release.deps.package
             COMMAND ${debian_python} ${drivers}/deb_test.py --check hardening ${deb_parts}
                     ${exe_native})
release_test(release.deb.elf-note 900 LABELS package
             FIXTURES ${deb_packaged} release.deps.package
             COMMAND ${debian_python} ${drivers}/deb_test.py --check elf-note ${deb_parts})
# The .deb built again from the source package, in another folder.
release_test(release.deb.from-dsc 1800 LABELS package
             FIXTURES ${deb_packaged} release.deps.deb release.deps.package
             COMMAND ${debian_python} ${drivers}/deb_test.py --check from-dsc ${deb_parts}
                     ${CMAKE_CURRENT_BINARY_DIR}/from-dsc)
# The source package's own tests (debian/tests), as autopkgtest runs them
# against the .deb in a fresh Debian 12 root with no compiler, and
# against a copy whose menu was changed, which they must fail.
release_test(release.debian12-autopkgtest-root 1800 SETUP LABELS root archive
             FIXTURES release.deps.setup
             COMMAND sh ${top}/tests/fixtures/debian-root.sh make bookworm
                     ${roots}/bookworm-autopkgtest)
release_test(release.debian12-autopkgtest-root-remove 300 CLEANUP release.debian12-autopkgtest-root
             LABELS root
             COMMAND sh ${top}/tests/fixtures/debian-root.sh remove ${roots}/bookworm-autopkgtest)
release_test(release.deb.autopkgtest 1800 LABELS package root archive
             FIXTURES ${deb_packaged} release.debian12-autopkgtest-root release.deps.package
             COMMAND ${debian_python} ${drivers}/deb_test.py --check autopkgtest ${deb_parts}
                     ${roots}/bookworm-autopkgtest ${CMAKE_CURRENT_BINARY_DIR}/autopkgtest)
# The source package built offline in a fresh Debian 12 root that holds
# build-essential and its Build-Depends alone.
release_test(release.debian12-build-root 1800 SETUP LABELS root archive
             FIXTURES release.deps.setup
             COMMAND sh ${top}/tests/fixtures/debian-root.sh make bookworm ${roots}/bookworm-build)
release_test(release.debian12-build-root-remove 300 CLEANUP release.debian12-build-root LABELS root
             COMMAND sh ${top}/tests/fixtures/debian-root.sh remove ${roots}/bookworm-build)
release_test(release.deb.offline-build 1800 LABELS package root archive
             FIXTURES ${deb_packaged} release.debian12-build-root release.deps.package
             COMMAND ${debian_python} ${drivers}/deb_test.py --check offline-build ${deb_parts}
                     ${roots}/bookworm-build)
# The .deb installed, purged, and upgraded from to a later version, by
# piuparts, in Debian 12 chroots of its own.
release_test(release.piuparts 3600 LABELS package root archive
             FIXTURES ${deb_packaged} release.deps.deb release.deps.package native.deps
             COMMAND ${debian_python} ${drivers}/piuparts_test.py ${deb_parts}
                     ${CMAKE_CURRENT_BINARY_DIR}/piuparts)
# The Linux tarballs, and their static programs.
set(tarball_parts ${static_parts})
set(tarball_fixtures ${static_packaged})
set(windows_exes)
foreach(build IN LISTS windows_builds)
  list(APPEND windows_exes ${exe_${build}})
endforeach()
set(static_exes)
set(static_again)
foreach(build IN LISTS static_builds)
  list(APPEND static_exes ${exe_${build}})
  list(APPEND static_again ${again}/${build}/${program_name_${build}})
endforeach()
release_test(release.tarballs 900 LABELS package FIXTURES ${tarball_fixtures} release.deps.package
             COMMAND ${debian_python} ${drivers}/tarballs_test.py --check contents ${tarball_parts})
release_test(release.tarballs.hardening 900 LABELS package
             FIXTURES ${tarball_fixtures} release.deps.package
             COMMAND ${debian_python} ${drivers}/tarballs_test.py --check hardening ${tarball_parts}
                     ${static_exes})
release_test(release.tarballs.elf-notes 900 LABELS package
             FIXTURES ${tarball_fixtures} release.deps.package
             COMMAND ${debian_python} ${drivers}/tarballs_test.py --check elf-notes
                     ${tarball_parts})
# The notices of the programs that hold another's code, and the C library
# of the static ones, of both builds.
release_test(release.notices 900 LABELS package
             FIXTURES ${windows_packaged} ${tarball_fixtures} release.deps.package
             COMMAND ${debian_python} ${drivers}/notices_test.py --check notices
                     --parts ${windows_parts} ${tarball_parts}
                     --programs ${windows_exes} ${static_exes})
release_test(release.libc 900 LABELS package
             FIXTURES ${tarball_fixtures} release.second-build release.deps.package
             COMMAND ${debian_python} ${drivers}/notices_test.py --check libc
                     --parts ${tarball_parts}
                     --programs ${static_exes} ${static_again})
# The bills of materials, of every download.
release_test(release.bom 900 LABELS package
             FIXTURES release.packages release.bom-validator release.deps.package
             COMMAND ${debian_python} ${drivers}/bills_test.py ${dist} ${windows_exes}
                     ${static_exes})
set_property(TEST release.bom APPEND PROPERTY ENVIRONMENT
             CALCOLATRICE_BOM_MODULES=${bom_modules}/node_modules)
# The project's source archive, the release as a whole with its sums, and
# the record of its toolchain.
release_test(release.source-archive 900 LABELS package
             FIXTURES release.package.${host_static} release.deps.package
             COMMAND ${debian_python} ${drivers}/sums_test.py --check source-archive
                     ${parts}/${host_static})
release_test(release.checksums 900 LABELS package FIXTURES release.packages release.deps.package
             COMMAND ${debian_python} ${drivers}/sums_test.py --check checksums ${dist})
release_test(release.toolchain 300 LABELS package FIXTURES release.packages
             COMMAND ${debian_python} ${drivers}/sums_test.py --check toolchain ${dist})
# Both builds byte for byte: the release, the programs in it and the
# programs as their builds left them.
set(pairs)
foreach(build IN LISTS builds)
  list(APPEND pairs ${exe_${build}} ${again}/${build}/${program_name_${build}})
endforeach()
release_test(release.same-bytes 900 LABELS package
             FIXTURES release.packages release.second-build release.deps.package
             COMMAND ${debian_python} ${drivers}/same_bytes_test.py ${dist} ${again}/dist ${pairs})

# The release signed as make sign signs it, with throwaway keys, on a
# copy of the release, then each check of the signature and of the apt
# repository (tests/sign_test.py).
set(signing ${CMAKE_CURRENT_BINARY_DIR}/sign)
release_test(release.signed 600 SETUP FIXTURES release.packages release.deps.sign
             COMMAND ${python} ${top}/tests/sign_test.py make ${signing} ${dist})
release_test(release.sign.sums 300 LABELS package FIXTURES release.signed
             COMMAND ${python} ${top}/tests/sign_test.py --check sums ${signing})
release_test(release.sign.repository 300 LABELS package FIXTURES release.signed release.deps.package
             COMMAND ${python} ${top}/tests/sign_test.py --check repository ${signing})
release_test(release.sign.bad-keys 300 LABELS package FIXTURES release.signed
             COMMAND ${python} ${top}/tests/sign_test.py --check bad-keys ${signing})
release_test(release.sign.deep-tmp 300 LABELS package FIXTURES release.signed
             COMMAND ${python} ${top}/tests/sign_test.py --check deep-tmp ${signing})
release_test(release.sign.whole 300 LABELS package FIXTURES release.signed
             COMMAND ${python} ${top}/tests/sign_test.py --check whole ${signing})
release_test(release.sign.passphrase 300 LABELS package FIXTURES release.signed
             COMMAND ${python} ${top}/tests/sign_test.py --check passphrase ${signing})

# Debian's uscan follows the releases as debian/watch says, from a server
# on the loopback holding two of them in the layout RELEASING.md names,
# signed with release.signed's throwaway key: it takes the newer source
# archive with its signature checked, and refuses it changed, signed by
# another key or unsigned (tests/uscan_test.py).
release_test(release.uscan 600 LABELS package FIXTURES release.signed release.deps.uscan
             COMMAND ${python} ${top}/tests/uscan_test.py ${CMAKE_CURRENT_BINARY_DIR}/uscan
                     ${signing})
# RELEASING.md's checklist, followed literally for a first release of
# 1.2 in a fresh clone whose path holds a blank and a letter beyond
# ASCII, with a throwaway release key and an https server on the
# loopback as HOST (tests/checklist_test.py). Its make package builds
# the five builds again in the clone.
release_test(release.checklist 5400 LABELS package archive
             FIXTURES release.deps.deb release.deps.msi release.deps.package release.deps.sign
                      release.deps.setup release.deps.checklist
             COMMAND ${python} ${top}/tests/checklist_test.py ${CMAKE_CURRENT_BINARY_DIR}/checklist)

# The release signed with Authenticode as make sign signs it, with a
# throwaway authority, certificates and keys, and a time-stamping
# authority on the loopback, on a copy of the release; then each check of
# the signatures (tests/authenticode_test.py).
set(authenticode ${CMAKE_CURRENT_BINARY_DIR}/authenticode)
set(authenticode_test ${debian_python} ${top}/tests/authenticode_test.py)
set(windows_folders)
foreach(build IN LISTS windows_builds)
  list(APPEND windows_folders ${${build}})
endforeach()
release_test(release.authenticode 900 SETUP
             FIXTURES release.packages release.deps.msi release.deps.authenticode release.deps.sign
             COMMAND ${authenticode_test} make ${authenticode} ${dist})
release_test(release.authenticode.verify 300 LABELS package FIXTURES release.authenticode
             COMMAND ${authenticode_test} --check verify ${authenticode} ${dist})
release_test(release.authenticode.rebuild 600 LABELS package FIXTURES release.authenticode
             COMMAND ${authenticode_test} --check rebuild ${authenticode} ${windows_folders})
release_test(release.authenticode.refusals 300 LABELS package FIXTURES release.authenticode
             COMMAND ${authenticode_test} --check refusals ${authenticode})
release_test(release.authenticode.windows 300 LABELS package wine
             FIXTURES release.authenticode ${x64}.wine-start release.deps.package
             COMMAND ${authenticode_test} --check windows ${authenticode} ${${x64}} ${dist})

# make sign all or nothing: one table of cases, each a run of make sign
# on a copy of the release (a wrong or missing secret, Ctrl-C and signals
# at several moments, a kill of its process group, a final step that
# fails, real chains and one out of order, a token that locks, a silent
# time-stamping authority, paths with blanks, a stray file, signing again,
# make package after make sign), and its outcome: the release as it was
# with one line, or the whole signed release, which verifies, its last
# line saying what was signed (tests/sign_cases_test.py). Its cases of an
# immutable folder, a full file system and a mount point need root.
release_test(release.sign.cases 1800 LABELS package
             FIXTURES release.packages release.deps.msi release.deps.authenticode release.deps.sign
             COMMAND ${debian_python} ${top}/tests/sign_cases_test.py
                     ${CMAKE_CURRENT_BINARY_DIR}/sign-cases ${dist})

# Two builds of make package by Debian's reprotest, varying all it can.
release_test(release.reprotest 5400 LABELS package FIXTURES release.deps.reprotest
             COMMAND sh ${top}/tests/reprotest_test.sh ${CMAKE_CURRENT_BINARY_DIR}/reprotest)

# -- Each program the packages hold, unpacked with nothing beside it: the
# end-to-end tests, and the exes from their code.
set(tarball calcolatrice-${PROJECT_VERSION})
release_test(release.e2e.deb 1800 LABELS e2e FIXTURES release.unpacked
             COMMAND ${python} ${top}/tests/dialogo_test.py -- ${unpacked}/deb/usr/bin/calcolatrice)
foreach(build IN LISTS static_builds windows_builds)
  set(unpacked_program ${unpacked}/${tarball}-${kind_${build}}/${program_name_${build}})
  set(needs)
  set(options)
  if(system_${build} STREQUAL "Windows")
    set(needs wine)
    set(options --crlf)
    set(fixtures ${build}.wine-start)
    release_test(release.exe-from-its-code.${build} 300 LABELS package FIXTURES release.unpacked
                 COMMAND ${python} ${top}/tests/windows_exe_test.py x86_64-w64-mingw32-objdump
                         ${unpacked_program}:${format_${build}}:${exe_${build}})
  elseif(crosscompiling_${build})
    set(needs qemu)
    set(fixtures ${build}.deps)
  else()
    set(fixtures)
  endif()
  release_test(release.e2e.${build} 1800 LABELS e2e ${needs} FIXTURES release.unpacked ${fixtures}
               COMMAND ${python} ${top}/tests/dialogo_test.py ${options} --
                       --emulator-of=${${build}} ${unpacked_program})
endforeach()
release_test(release.relink-from-source 1800 LABELS package FIXTURES release.unpacked
             COMMAND sh ${top}/tests/relink_test.sh ${dist} ${unpacked}
                     ${CMAKE_CURRENT_BINARY_DIR}/relink)

# Every build agreeing with the native program on random sessions.
set(agreeing)
set(programs)
foreach(build IN LISTS windows_builds static_builds)
  if(system_${build} STREQUAL "Windows")
    list(APPEND agreeing ${build}.wine-start)
  else()
    list(APPEND agreeing ${build}.build)
  endif()
  list(APPEND programs -- ${program_${build}})
endforeach()
release_test(release.builds-agree 3600 LABELS e2e wine qemu FIXTURES native.build ${agreeing}
             COMMAND ${python} ${top}/tests/builds_agree_test.py -- ${program_native}
                     ${programs})

# -- The reason for the tarballs: an older Linux (Debian 11), whose C and
# C++ libraries are older than those the .deb's program was linked
# against. The x86_64 tarball's program must pass the end-to-end tests
# there, and the .deb's must not even start.
release_test(release.debian11-root 1800 SETUP LABELS root archive
             FIXTURES release.unpacked release.deps.setup
             COMMAND sh ${top}/tests/fixtures/debian-root.sh make bullseye ${roots}/bullseye
                     ${unpacked}/${tarball}-${kind_${host_static}}=${tarball}-${kind_${host_static}}
                     ${unpacked}/deb/usr/bin/calcolatrice=calcolatrice-of-the-deb)
release_test(release.debian11-root-remove 300 CLEANUP release.debian11-root LABELS root
             COMMAND sh ${top}/tests/fixtures/debian-root.sh remove ${roots}/bullseye)
release_test(release.debian11.e2e.${host_static} 1800 LABELS e2e root
             FIXTURES release.debian11-root
             COMMAND ${python} ${top}/tests/dialogo_test.py -- chroot ${roots}/bullseye
                     /${tarball}-${kind_${host_static}}/calcolatrice)
release_test(release.debian11.deb-program-refused 300 LABELS package root
             FIXTURES release.debian11-root
             COMMAND chroot ${roots}/bullseye /calcolatrice-of-the-deb --version)
set_tests_properties(release.debian11.deb-program-refused PROPERTIES
                     PASS_REGULAR_EXPRESSION "version `GLIBC_2\\.[0-9]+' not found")

# -- The release rebuilt as anyone may, from what it publishes: the
# release as release.authenticode signed it, in a fresh Debian 12 root
# (whose osslsigncode is 2.5, whatever signed) with its security suite,
# its source archive unpacked with its libc.lock, toolchain.buildinfo and
# Authenticode signatures, the README's set-up, then make package, with no
# SOURCE_DATE_EPOCH and no key: every file SHA256SUMS lists is the signed
# release's, byte for byte (tests/setup_test.py).
release_test(release.debian12-rebuild-root 1800 SETUP LABELS root archive
             FIXTURES release.authenticode release.deps.setup
             COMMAND sh ${top}/tests/fixtures/debian-root.sh make bookworm ${roots}/bookworm-rebuild
                     ${authenticode}/signed=root/release)
release_test(release.debian12-rebuild-root-remove 300 CLEANUP release.debian12-rebuild-root
             LABELS root
             COMMAND sh ${top}/tests/fixtures/debian-root.sh remove ${roots}/bookworm-rebuild)
release_test(release.debian12.rebuild 5400 LABELS package root archive
             FIXTURES release.debian12-rebuild-root
             COMMAND ${python} ${top}/tests/setup_test.py rebuild ${roots}/bookworm-rebuild 12
                     bookworm ${authenticode}/signed)

# The release packages of build folders, each build's apart, then
# gathered:
#   cmake -P release/packages.cmake part PART FOLDER
#       the packages of the build in FOLDER, in PART, which is emptied
#       first. For the native build, the Debian packages: the source
#       archive, and what dpkg-buildpackage makes of it
#       (release/packaging/debian.sh: the source package, the .deb, its
#       .buildinfo and .changes), with the bills of the archive and the
#       .deb. For the others, what CPack makes there, with the bill of materials of each
#       (release/packaging/bom.py), each zip and tarball put in order with its bill
#       inside (release/packaging/archives-in-order.py), and beside each zip the
#       Windows Installer package of what it holds (msi.cmake) with its
#       bill; where SOURCES_CACHE holds the release's Authenticode
#       signatures of a Windows build's exe and MSI (NAME.exe.p7s,
#       NAME.msi.p7s), each attached, and beside them; for a static Linux
#       build,
#       the sources the release carries as well (release/packaging/release-sources.sh)
#       and the source archive's bill
#   cmake -P release/packages.cmake gather DIST PART...
#       every file of those parts in DIST, which is emptied first, the
#       record of the toolchain that made them (release/packaging/buildinfo.py), and
#       SHA256SUMS; a file that two parts hold must be the same in both.
#       The record is this machine's, or where the cache holds one (a
#       rebuild's, given with the release's libc.lock), that one as it
#       was given, this machine compared with it first
#   cmake -P release/packages.cmake DIST FOLDER...
#       the two in turn: each build's part in a folder of its own beside
#       DIST, removed once gathered into DIST
#
# The files in them are dated SOURCE_DATE_EPOCH (epoch.cmake), and
# binutils' strip writes that time into the exes' PE headers. CPack runs
# in UTC, as a zip holds its files' times in local time, and under umask
# 022, as the folders it stages take their modes from it (as does the
# Debian packages' build, release/packaging/debian.sh). SOURCES_CACHE, in the environment, is where the static
# programs' C library, its record and its source are kept once fetched
# (build-sources/ by default; cmake/libc.cmake).
#
# Every step runs with the characters of the C library's UTF-8 locale,
# which every Debian system has (LC_CTYPE; LC_ALL, which would override
# it, is unset, and the caller's other categories are kept): CPack's and
# CMake's archive library turns each path into the locale's characters,
# and with the plain C locale's (LANG=C, or no LANG, or one the machine
# lacks) it cannot read a folder whose path holds a letter beyond ASCII,
# so a clone in such a folder made no packages.
set(ENV{LC_CTYPE} C.UTF-8)
unset(ENV{LC_ALL})
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/script-arguments.cmake)
get_filename_component(top ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(usage "cmake -P release/packages.cmake part PART FOLDER | gather DIST PART... | DIST FOLDER...")
calcolatrice_script_words(words)
list(POP_FRONT words mode)
if(NOT mode MATCHES "^(part|gather)$")
  list(PREPEND words ${mode})
  set(mode all)
endif()
list(POP_FRONT words out)
if(NOT out OR NOT words)
  message(FATAL_ERROR "usage: ${usage}")
endif()
get_filename_component(out ${out} ABSOLUTE)

include(${CMAKE_CURRENT_LIST_DIR}/epoch.cmake)
calcolatrice_source_date_epoch(epoch)
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
if(NOT DEFINED ENV{SOURCES_CACHE})
  set(ENV{SOURCES_CACHE} ${top}/build-sources)
endif()

# calcolatrice_fact(VAR FOLDER KEY...): VAR set to that fact of the
# record of the build in FOLDER (cmake/facts.cmake); a JSON true or false
# reads ON or OFF.
function(calcolatrice_fact var folder)
  if(NOT EXISTS ${folder}/facts.json)
    message(FATAL_ERROR "${folder} holds no record of its facts (facts.json): configure it first")
  endif()
  file(READ ${folder}/facts.json record)
  string(JSON value GET "${record}" ${ARGN})
  set(${var} "${value}" PARENT_SCOPE)
endfunction()

# calcolatrice_bill(FACTS ARTEFACT [FOLDER]): its bill of materials, by
# the record FACTS.
function(calcolatrice_bill facts artefact)
  execute_process(COMMAND python3 ${top}/release/packaging/bom.py ${facts} ${artefact} ${ARGN}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the bill of materials of ${artefact} could not be made")
  endif()
endfunction()

# calcolatrice_source_archive(PART VERSION): the project's source
# archive, calcolatrice-VERSION.tar.gz, in PART, put in order
# (release/packaging/release-sources.sh, given no build).
function(calcolatrice_source_archive part version)
  execute_process(COMMAND sh ${top}/release/packaging/release-sources.sh ${part} $ENV{SOURCES_CACHE}
                          ${version} RESULT_VARIABLE failed)
  if(NOT failed)
    execute_process(COMMAND python3 ${top}/release/packaging/archives-in-order.py
                            ${part}/calcolatrice-${version}.tar.gz RESULT_VARIABLE failed)
  endif()
  if(failed)
    message(FATAL_ERROR "the source archive could not be made in ${part}")
  endif()
endfunction()

# calcolatrice_debian_part(PART FOLDER): the Debian packages, in PART:
# the source archive, and what dpkg-buildpackage makes of it
# (release/packaging/debian.sh), with the bills of the archive and the
# .deb. FOLDER is the native build, whose record gives the version.
function(calcolatrice_debian_part part folder)
  file(REMOVE_RECURSE ${part})
  file(MAKE_DIRECTORY ${part})
  calcolatrice_fact(version ${folder} version)
  calcolatrice_source_archive(${part} ${version})
  message(STATUS "dpkg-buildpackage of ${part}/calcolatrice-${version}.tar.gz")
  execute_process(COMMAND sh ${top}/release/packaging/debian.sh ${part}
                          ${part}/calcolatrice-${version}.tar.gz $ENV{SOURCES_CACHE}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "the Debian package could not be made from the source archive")
  endif()
  file(GLOB debs ${part}/*.deb)
  foreach(deb IN LISTS debs)
    calcolatrice_bill(${folder}/facts.json ${deb} ${folder})
  endforeach()
  calcolatrice_bill(${folder}/facts.json ${part}/calcolatrice-${version}.tar.gz)
endfunction()

# calcolatrice_part(PART FOLDER): the packages of the build in FOLDER, in
# PART.
function(calcolatrice_part part folder)
  get_filename_component(folder ${folder} ABSOLUTE)
  calcolatrice_fact(is_static ${folder} build static)
  calcolatrice_fact(system ${folder} build system)
  if(system STREQUAL "Linux" AND NOT is_static)
    calcolatrice_debian_part(${part} ${folder})
    return()
  endif()
  if(NOT EXISTS ${folder}/CPackConfig.cmake
     OR (NOT EXISTS ${folder}/calcolatrice AND NOT EXISTS ${folder}/calcolatrice.exe))
    get_filename_component(name ${folder} NAME)
    message(FATAL_ERROR "${folder} holds no build to package: make it first with "
                        "`cmake --build --preset release --target ${name}`")
  endif()
  file(REMOVE_RECURSE ${part})
  file(MAKE_DIRECTORY ${part})
  message(STATUS "CPack in ${folder}")
  execute_process(COMMAND sh -c "umask 022 && TZ=UTC0 exec \"$0\" -D \"CPACK_OUTPUT_FILE_PREFIX=$1\""
                          ${CMAKE_CPACK_COMMAND} ${part}
                  WORKING_DIRECTORY ${folder} RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "CPack failed in ${folder}")
  endif()
  # A Windows build's exe with the release's Authenticode signature of it,
  # where the sources' cache holds one (make sign publishes them): attached
  # where signing put it, so that the exe is the signed release's, byte for
  # byte (release/signing/authenticode.py).
  calcolatrice_fact(version ${folder} version)
  calcolatrice_fact(build ${folder} build name)
  set(release_name calcolatrice-${version}-${build})
  set(exe_signature $ENV{SOURCES_CACHE}/${release_name}.exe.p7s)
  if(EXISTS ${part}/${release_name}.zip AND EXISTS ${exe_signature})
    set(work ${part}/${release_name}.signing)
    file(REMOVE_RECURSE ${work})
    file(MAKE_DIRECTORY ${work})
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${part}/${release_name}.zip
                            ${release_name}/calcolatrice.exe
                    WORKING_DIRECTORY ${work} RESULT_VARIABLE failed)
    if(NOT failed)
      execute_process(COMMAND python3 ${top}/release/signing/authenticode.py attach-exe
                              ${work}/${release_name}/calcolatrice.exe ${exe_signature}
                              ${work}/calcolatrice.exe RESULT_VARIABLE failed)
    endif()
    if(NOT failed)
      execute_process(COMMAND python3 ${top}/release/packaging/archives-in-order.py
                              ${part}/${release_name}.zip
                              ${release_name}/calcolatrice.exe=${work}/calcolatrice.exe
                      RESULT_VARIABLE failed)
    endif()
    file(REMOVE_RECURSE ${work})
    if(failed)
      message(FATAL_ERROR "${exe_signature} could not be attached to the exe of ${release_name}.zip")
    endif()
    file(COPY ${exe_signature} DESTINATION ${part})
  endif()
  # The bill of materials of what CPack made, from the build's reading of
  # its link map (release/packaging/bom.py); a signature is no download.
  file(GLOB made ${part}/*)
  list(FILTER made EXCLUDE REGEX "\\.p7s$")
  foreach(artefact IN LISTS made)
    calcolatrice_bill(${folder}/facts.json ${artefact} ${folder})
  endforeach()
  if(is_static)
    execute_process(COMMAND sh ${top}/release/packaging/release-sources.sh ${part} $ENV{SOURCES_CACHE}
                            ${version} ${folder} RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "the release's sources could not be put in ${part}")
    endif()
  endif()
  file(GLOB archives ${part}/*.zip ${part}/*.tar.gz)
  foreach(archive IN LISTS archives)
    # A program's zip or tarball carries its bill beside the program.
    set(bill)
    if(EXISTS ${archive}.cdx.json)
      string(REGEX REPLACE "^.*/|\\.(zip|tar\\.gz)$" "" inside ${archive})
      set(bill ${inside}/calcolatrice.cdx.json=${archive}.cdx.json)
    endif()
    execute_process(COMMAND python3 ${top}/release/packaging/archives-in-order.py ${archive} ${bill}
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "${archive} could not be put in order")
    endif()
  endforeach()
  # A Windows build's installer, of what its zip holds now it is in order
  # (release/msi.cmake), with its bill.
  file(GLOB zips ${part}/*.zip)
  foreach(zip IN LISTS zips)
    string(REGEX REPLACE "\\.zip$" ".msi" msi ${zip})
    execute_process(COMMAND ${CMAKE_COMMAND} -P ${top}/release/msi.cmake ${zip} ${folder} ${msi}
                    RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "the installer ${msi} could not be made")
    endif()
    # Its Authenticode signature, where the cache holds the release's,
    # attached by osslsigncode. osslsigncode then checks the chain against
    # this machine's store, which need not hold the signature's root (a
    # CA's chain leaves it out), and fails where it does not: what counts
    # is that the signature is of this MSI, by digest
    # (release/signing/authenticode.py fits), whatever chain it carries.
    get_filename_component(msi_name ${msi} NAME)
    set(msi_signature $ENV{SOURCES_CACHE}/${msi_name}.p7s)
    if(EXISTS ${msi_signature})
      file(REMOVE ${msi}.signed)
      execute_process(COMMAND osslsigncode attach-signature -sigin ${msi_signature} -in ${msi}
                              -out ${msi}.signed
                      RESULT_VARIABLE chain_checked OUTPUT_VARIABLE said ERROR_VARIABLE said)
      set(failed 1)
      if(EXISTS ${msi}.signed)
        execute_process(COMMAND python3 ${top}/release/signing/authenticode.py fits ${msi}.signed
                                ${msi_signature}
                        RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
      endif()
      if(failed)
        file(REMOVE ${msi} ${msi}.signed)
        string(STRIP "${said}" said)
        string(REGEX REPLACE ".*\n" "" said "${said}")
        message(FATAL_ERROR "${msi_signature} is not a signature of ${msi_name}: ${said}")
      endif()
      file(RENAME ${msi}.signed ${msi})
      file(COPY ${msi_signature} DESTINATION ${part})
    endif()
    calcolatrice_bill(${folder}/facts.json ${msi} ${folder})
  endforeach()
  # The source archive's bill, of the archive as it is now in order.
  file(GLOB source_archive ${part}/calcolatrice-*.tar.gz)
  list(FILTER source_archive EXCLUDE REGEX "-linux-[^/]*$")
  if(source_archive)
    calcolatrice_bill(${folder}/facts.json ${source_archive})
  endif()
endfunction()

# calcolatrice_gather(DIST PART...): the parts' files in DIST, with
# SHA256SUMS.
function(calcolatrice_gather dist)
  file(REMOVE_RECURSE ${dist})
  file(MAKE_DIRECTORY ${dist})
  foreach(part IN LISTS ARGN)
    get_filename_component(part ${part} ABSOLUTE)
    if(NOT IS_DIRECTORY ${part})
      message(FATAL_ERROR "${part} holds no packages to gather")
    endif()
    file(GLOB files RELATIVE ${part} ${part}/*)
    foreach(name IN LISTS files)
      if(EXISTS ${dist}/${name})
        file(SHA256 ${dist}/${name} had)
        file(SHA256 ${part}/${name} got)
        if(NOT had STREQUAL got)
          message(FATAL_ERROR "${name} differs between two builds' packages (${part})")
        endif()
      else()
        file(COPY ${part}/${name} DESTINATION ${dist})
      endif()
    endforeach()
  endforeach()
  set(toolchain $ENV{SOURCES_CACHE}/toolchain.buildinfo)
  if(EXISTS ${toolchain})
    execute_process(COMMAND python3 ${top}/release/packaging/buildinfo.py compare ${toolchain})
    file(COPY ${toolchain} DESTINATION ${dist})
  else()
    execute_process(COMMAND python3 ${top}/release/packaging/buildinfo.py write
                            ${dist}/toolchain.buildinfo RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "the record of the toolchain could not be written")
    endif()
  endif()
  file(GLOB names RELATIVE ${dist} ${dist}/*)
  list(SORT names)
  set(sums "")
  foreach(name IN LISTS names)
    file(SHA256 ${dist}/${name} sum)
    string(APPEND sums "${sum}  ${name}\n")
    message(STATUS "${dist}/${name}")
  endforeach()
  file(WRITE ${dist}/SHA256SUMS "${sums}")
endfunction()

if(mode STREQUAL "part")
  list(LENGTH words count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "usage: ${usage}")
  endif()
  calcolatrice_part(${out} ${words})
elseif(mode STREQUAL "gather")
  calcolatrice_gather(${out} ${words})
else()
  # A signed release is never made again over: its signatures need the
  # keys, and a new time stamp, to be made again.
  file(GLOB signed ${out}/SHA256SUMS.asc ${out}/apt ${out}/*.p7s)
  if(signed)
    message(FATAL_ERROR "${out} holds a signed release, which this would replace: move it away "
                        "or remove it first")
  endif()
  set(parts)
  foreach(folder IN LISTS words)
    get_filename_component(name ${folder} NAME)
    calcolatrice_part(${out}.parts/${name} ${folder})
    list(APPEND parts ${out}.parts/${name})
  endforeach()
  calcolatrice_gather(${out} ${parts})
  file(REMOVE_RECURSE ${out}.parts)
endif()

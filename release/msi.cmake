# The Windows Installer package of a Windows build, beside its zip:
#   cmake -P release/msi.cmake ZIP FOLDER MSI
# installs per machine what the zip ZIP holds, byte for byte, but its bill
# of materials, into
# Program Files\calcolatrice (Program Files (x86) for the 32-bit build on
# a 64-bit Windows; INSTALLDIR= on msiexec's command line picks another
# folder), with a Start menu shortcut, the folder on the system's PATH
# and an entry in Apps & features with the icon of the build in FOLDER.
# Each version replaces the one installed, of either architecture, the
# same version of the other architecture too; an older one is refused.
#
# wixl (msitools) makes the package from calcolatrice.wxs.in, filled in
# from the build's record of the facts; msibuild then adds what wixl
# 0.101 cannot say: the Environment table with its two actions, the
# upgrade of the same version, and the summary's template and package
# code. Nothing in it is random or the time of day: the product code is
# derived from the version and the architecture, the components' codes
# from the architecture, the package code from what it is made of, and
# wixl and msibuild see the clock stopped at SOURCE_DATE_EPOCH (Debian's
# faketime), with the files dated then too.
include(${CMAKE_CURRENT_LIST_DIR}/../cmake/script-arguments.cmake)
calcolatrice_script_words(words)
list(LENGTH words count)
if(NOT count EQUAL 3)
  message(FATAL_ERROR "usage: cmake -P release/msi.cmake ZIP FOLDER MSI")
endif()
list(GET words 0 zip)
list(GET words 1 folder)
list(GET words 2 msi)
foreach(path zip folder msi)
  get_filename_component(${path} ${${path}} ABSOLUTE)
endforeach()

if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  message(FATAL_ERROR "msi.cmake: no SOURCE_DATE_EPOCH to date the package by")
endif()
foreach(tool wixl msibuild faketime)
  find_program(${tool}_program ${tool})
  if(NOT ${tool}_program)
    message(FATAL_ERROR "msi.cmake: ${tool} is missing (sh scripts/ensure-deps.sh msi installs it)")
  endif()
endforeach()

file(READ ${folder}/facts.json record)
# upgrade_code: the one code of every calcolatrice package, for all time
# (the top CMakeLists.txt): Windows Installer keeps one product of it
# installed.
foreach(key name version vendor_en summary_it homepage upgrade_code)
  string(JSON ${key} GET "${record}" ${key})
endforeach()
string(JSON processor GET "${record}" build processor)
# The platform as wixl names it, and as the summary's template does.
if(processor STREQUAL "x86_64")
  set(arch x64)
  set(template x64)
  set(MSI_PROGRAM_FILES ProgramFiles64Folder)
  set(MSI_WIN64 yes)
  # The other architecture, and its package's default folder.
  set(other_arch x86)
  set(other_default "[ProgramFilesFolder]calcolatrice\\")
else()
  set(arch x86)
  set(template Intel)
  set(MSI_PROGRAM_FILES ProgramFilesFolder)
  set(MSI_WIN64 no)
  # Program Files as a 32-bit program is told it: a 32-bit package
  # names no 64-bit property (ICE80).
  set(other_arch x64)
  set(other_default "[%ProgramW6432]\\calcolatrice\\")
endif()

# calcolatrice_msi_text(VAR TEXT): TEXT fit for an XML attribute.
function(calcolatrice_msi_text var text)
  string(REPLACE "&" "&amp;" text "${text}")
  string(REPLACE "\"" "&quot;" text "${text}")
  string(REPLACE "<" "&lt;" text "${text}")
  set(${var} "${text}" PARENT_SCOPE)
endfunction()
calcolatrice_msi_text(MSI_NAME "${name}")
calcolatrice_msi_text(MSI_MANUFACTURER "${vendor_en}")
calcolatrice_msi_text(MSI_DESCRIPTION "${summary_it}")
set(MSI_VERSION ${version})
set(MSI_UPGRADE_CODE ${upgrade_code})
set(MSI_DOWNGRADE "Una versione più recente di calcolatrice è già installata.")
# Apps & features' links, where the project has an address.
set(MSI_ADDRESS "")
if(homepage)
  calcolatrice_msi_text(homepage "${homepage}")
  set(MSI_ADDRESS "    <Property Id=\"ARPURLINFOABOUT\" Value=\"${homepage}\"/>
    <Property Id=\"ARPHELPLINK\" Value=\"${homepage}\"/>")
endif()
string(UUID MSI_PRODUCT_CODE NAMESPACE ${upgrade_code} NAME "product ${version} ${arch}"
       TYPE SHA1 UPPER)
foreach(component PROGRAMMA LEGGIMI LICENZA AVVISI COLLEGAMENTO)
  string(UUID MSI_GUID_${component} NAMESPACE ${upgrade_code} NAME "component ${component} ${arch}"
         TYPE SHA1 UPPER)
endforeach()
string(UUID other_programma NAMESPACE ${upgrade_code} NAME "component PROGRAMMA ${other_arch}"
       TYPE SHA1 UPPER)

# The zip's files, unpacked and dated, and the icon, beside the filled-in
# source, where wixl looks for them.
set(work ${msi}.work)
file(REMOVE_RECURSE ${work})
file(MAKE_DIRECTORY ${work}/unpacked)
# cmake -E tar, under LANG=C, opens no archive whose path holds a letter
# beyond ASCII, and says nothing: it is given a copy by a plain name.
configure_file(${zip} ${work}/source.zip COPYONLY)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ../source.zip
                WORKING_DIRECTORY ${work}/unpacked RESULT_VARIABLE failed)
string(REGEX REPLACE "^.*/|\\.zip$" "" top "${zip}")
file(GLOB held RELATIVE ${work}/unpacked/${top} ${work}/unpacked/${top}/*)
# The zip's bill of materials stays out: the package has its own beside it.
list(REMOVE_ITEM held calcolatrice.cdx.json)
list(SORT held)
set(want LEGGIMI.txt LICENSE.txt NOTICES.txt calcolatrice.exe)
if(failed OR NOT held STREQUAL want)
  message(FATAL_ERROR "msi.cmake: ${zip} holds ${top}/{${held}}, not ${top}/{${want}}")
endif()
file(RENAME ${work}/unpacked/${top} ${work}/stage)
file(COPY ${folder}/calcolatrice.ico DESTINATION ${work})
configure_file(${CMAKE_CURRENT_LIST_DIR}/calcolatrice.wxs.in ${work}/calcolatrice.wxs @ONLY)
execute_process(COMMAND touch -d @$ENV{SOURCE_DATE_EPOCH} ${work}/calcolatrice.ico
                        ${work}/stage/LEGGIMI.txt ${work}/stage/LICENSE.txt
                        ${work}/stage/NOTICES.txt ${work}/stage/calcolatrice.exe
                COMMAND_ERROR_IS_FATAL ANY)

# The Environment table, imported in msibuild's table format (tabs
# between fields): the install folder put last on the system's PATH (=-*:
# set on install, for the system, and taken out on removal; [~]; keeps
# what PATH holds before it), written and removed by Windows Installer's
# own actions in their places in the sequence. Last, not first: the
# folder may be one that INSTALLDIR or winget's --location chose, which
# ordinary users can write to, and first on every account's PATH what
# they put there would take the place of the system's own commands.
# Windows Installer takes out the part it added, separator and all;
# Wine's takes an entry out with the separator after it only, so under
# Wine a removal leaves PATH ending in ";", an empty entry. The upgrade row, written again (its attributes are
# part of its key), takes the same version too
# (msidbUpgradeAttributesVersionMaxInclusive, 512, beside
# MigrateFeatures, 1): the other architecture's package of this version
# replaces this one. ICE61 warns of an upgrade that takes its own version;
# here that is intended.
file(WRITE ${work}/Environment.idt
     "Environment\tName\tValue\tComponent_\n"
     "s72\tl255\tL255\ts72\n"
     "Environment\tEnvironment\n"
     "PATH\t=-*PATH\t[~];[INSTALLDIR]\tProgramma\n")
# The database's codepage, 1252, which its strings are written in (wixl
# leaves it 0, the system's own, where the Italian texts read right only
# on a system whose ANSI codepage is 1252).
file(WRITE ${work}/_ForceCodepage.idt "\r\n\r\n1252\t_ForceCodepage\r\n")
# Short names beside the long ones, which Windows Installer wants of
# every long name (ICE03).
set(short
    "UPDATE `Directory` SET `DefaultDir` = 'CALCOL~1|calcolatrice' WHERE `Directory` = 'INSTALLDIR'"
    "UPDATE `File` SET `FileName` = 'CALCOL~1.EXE|calcolatrice.exe' WHERE `File` = 'calcolatrice.exe'"
    "UPDATE `Shortcut` SET `Name` = 'CALCOL~1|Calcolatrice' WHERE `Shortcut` = 'Calcolatrice'")
# The folder of the other architecture's package, where it is installed
# (CARTELLAALTRAVISTA): the folder of its program's component, which
# AppSearch finds wherever Windows Installer registered it (CompLocator,
# of type 1, a file, and no signature: its folder), whichever view of the
# registry the package wrote in. (A search of the other view of the
# registry would be a 64-bit locator in the 32-bit package, ICE80.)
file(WRITE ${work}/CompLocator.idt
     "Signature_\tComponentId\tType\n"
     "s72\ts38\tI2\n"
     "CompLocator\tSignature_\n"
     "CartellaAltraArchitettura\t{${other_programma}}\t1\n")
# Actions that set a property (type 51). CartellaRicordata, after
# AppSearch: INSTALLDIR is the folder remembered in the registry unless
# INSTALLDIR was given (msiexec's command line, winget's --location), at
# a first install and an upgrade alike. CartellaAltraVista, after it:
# where this package's view of the registry remembers none, the other
# architecture's package's folder, unless it is that package's own
# default (ALTRAPREDEFINITA, set by PredefinitaAltraArchitettura), where
# this package takes its own: a chosen folder stays chosen when the
# architecture changes, and Program Files (x86) is not where the 64-bit
# package goes. CartellaInstallata, after CostFinalize: Apps & features
# names the folder (ARPINSTALLLOCATION).
set(chosen_elsewhere "CARTELLAALTRAVISTA AND NOT INSTALLDIR AND CARTELLAALTRAVISTA ~<> ALTRAPREDEFINITA")
set(actions
    "INSERT INTO `AppSearch` (`Property`, `Signature_`) VALUES ('CARTELLAALTRAVISTA', 'CartellaAltraArchitettura')"
    "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('CartellaRicordata', 51, 'INSTALLDIR', '[CARTELLARICORDATA]')"
    "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('PredefinitaAltraArchitettura', 51, 'ALTRAPREDEFINITA', '${other_default}')"
    "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('CartellaAltraVista', 51, 'INSTALLDIR', '[CARTELLAALTRAVISTA]')"
    "INSERT INTO `CustomAction` (`Action`, `Type`, `Source`, `Target`) VALUES ('CartellaInstallata', 51, 'ARPINSTALLLOCATION', '[INSTALLDIR]')")
foreach(sequence InstallUISequence InstallExecuteSequence)
  list(APPEND actions
       "INSERT INTO `${sequence}` (`Action`, `Condition`, `Sequence`) VALUES ('CartellaRicordata', 'CARTELLARICORDATA AND NOT INSTALLDIR', 51)"
       "INSERT INTO `${sequence}` (`Action`, `Sequence`) VALUES ('PredefinitaAltraArchitettura', 52)"
       "INSERT INTO `${sequence}` (`Action`, `Condition`, `Sequence`) VALUES ('CartellaAltraVista', '${chosen_elsewhere}', 53)")
endforeach()
list(APPEND actions
     "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('CartellaInstallata', 1001)")
set(queries
    -i ${work}/_ForceCodepage.idt
    -i ${work}/Environment.idt
    -i ${work}/CompLocator.idt
    -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('RemoveEnvironmentStrings', 3300)"
    -q "INSERT INTO `InstallExecuteSequence` (`Action`, `Sequence`) VALUES ('WriteEnvironmentStrings', 5200)"
    -q "DELETE FROM `Upgrade` WHERE `ActionProperty` = 'WIX_UPGRADE_DETECTED'"
    -q "INSERT INTO `Upgrade` (`UpgradeCode`, `VersionMax`, `Attributes`, `ActionProperty`) VALUES ('{${upgrade_code}}', '${version}', 513, 'WIX_UPGRADE_DETECTED')")
foreach(query IN LISTS short actions)
  list(APPEND queries -q "${query}")
endforeach()
string(TIMESTAMP clock "%Y-%m-%d %H:%M:%S" UTC)
# A clock faked already (reprotest varies it so) goes first: faketime
# within faketime would add its offset to the faked time. -f stops the
# clock at that time; a plain date would only start it there, and a
# second could pass between two tools.
set(stopped env -u LD_PRELOAD -u FAKETIME -u FAKETIME_SHARED TZ=UTC0 ${faketime_program} -f
            "${clock}")
execute_process(COMMAND ${stopped} ${wixl_program} -a ${arch} -o ${work}/made.msi calcolatrice.wxs
                WORKING_DIRECTORY ${work} RESULT_VARIABLE failed ERROR_VARIABLE said)
if(failed OR NOT EXISTS ${work}/made.msi)
  message(FATAL_ERROR "msi.cmake: wixl could not make ${msi}: ${said}")
endif()
execute_process(COMMAND ${stopped} ${msibuild_program} ${work}/made.msi ${queries}
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "msi.cmake: msibuild could not add the PATH entry and upgrade to ${msi}")
endif()
# The package code names what the package is made of, the filled-in
# source, the files and the edits (wixl's own code is random), and is set
# last.
set(content "")
foreach(made calcolatrice.wxs calcolatrice.ico Environment.idt CompLocator.idt _ForceCodepage.idt
             stage/LEGGIMI.txt stage/LICENSE.txt stage/NOTICES.txt stage/calcolatrice.exe)
  file(SHA256 ${work}/${made} sum)
  string(APPEND content " ${made} ${sum}")
endforeach()
string(APPEND content " ${short} ${actions}")
string(UUID package_code NAMESPACE ${upgrade_code} NAME "package ${content}" TYPE SHA1 UPPER)
execute_process(COMMAND ${stopped} ${msibuild_program} ${work}/made.msi -s "${name}" "${vendor_en}"
                        "${template};1040" "{${package_code}}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "msi.cmake: msibuild could not set the summary of ${msi}")
endif()
execute_process(COMMAND touch -d @$ENV{SOURCE_DATE_EPOCH} ${work}/made.msi COMMAND_ERROR_IS_FATAL ANY)
file(RENAME ${work}/made.msi ${msi})
file(REMOVE_RECURSE ${work})

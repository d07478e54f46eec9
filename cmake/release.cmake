# The release archive Brisdal-<version>-win64.zip next to Brisdal.exe: the
# program, the read-me for users and the notices of the works it contains.
# The two texts get Windows line ends, so that every editor shows them right.
#
# Included from cmake/windows.cmake it defines the target; run with -P it
# packs (EXE, README, NOTICES, VERSION, ZIP and WORKDIR given with -D).

if(CMAKE_SCRIPT_MODE_FILE)
  cmake_policy(VERSION 3.25)
  file(REMOVE_RECURSE ${WORKDIR})
  file(MAKE_DIRECTORY ${WORKDIR})
  function(crlf in out)
    file(READ ${in} text)
    string(REPLACE "\r\n" "\n" text "${text}")
    string(REPLACE "\n" "\r\n" text "${text}")
    string(CONFIGURE "${text}" text @ONLY)
    file(WRITE ${out} "${text}")
  endfunction()
  file(COPY_FILE ${EXE} ${WORKDIR}/Brisdal.exe)
  crlf(${README} ${WORKDIR}/LIESMICH.txt)
  crlf(${NOTICES} ${WORKDIR}/THIRD-PARTY-NOTICES.txt)
  file(REMOVE ${ZIP})
  # A fixed time stamp: the same inputs give the same archive.
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E tar cf ${ZIP} --format=zip --mtime=2000-01-01
            Brisdal.exe LIESMICH.txt THIRD-PARTY-NOTICES.txt
    WORKING_DIRECTORY ${WORKDIR}
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "packing ${ZIP} failed")
  endif()
  return()
endif()

set(BRISDAL_ZIP ${CMAKE_BINARY_DIR}/Brisdal-${PROJECT_VERSION}-win64.zip)
set(BRISDAL_NOTICES ${CMAKE_SOURCE_DIR}/THIRD-PARTY-NOTICES)
set(BRISDAL_README ${CMAKE_SOURCE_DIR}/docs/LIESMICH.txt)
add_custom_command(OUTPUT ${BRISDAL_ZIP}
  COMMAND ${CMAKE_COMMAND} -DEXE=$<TARGET_FILE:Brisdal> -DREADME=${BRISDAL_README}
          -DNOTICES=${BRISDAL_NOTICES} -DVERSION=${PROJECT_VERSION} -DZIP=${BRISDAL_ZIP}
          -DWORKDIR=${CMAKE_BINARY_DIR}/release -P ${CMAKE_CURRENT_LIST_FILE}
  DEPENDS Brisdal ${BRISDAL_README} ${BRISDAL_NOTICES} ${CMAKE_CURRENT_LIST_FILE}
  COMMENT "Packing Brisdal-${PROJECT_VERSION}-win64.zip")
# Part of the default build: the release test under Wine unpacks it.
add_custom_target(release ALL DEPENDS ${BRISDAL_ZIP})

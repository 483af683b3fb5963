# Installs the build into a fresh prefix and checks what went where.
# Arguments: BUILD_DIR, PREFIX, APP_ID, BINDIR, LIBDIR, DATADIR, EXECUTABLE,
# VALIDATE (desktop-file-validate, or a NOTFOUND value).
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS "${EXECUTABLE}")
  # The test's skip text.
  message("Not built here: the program. Nothing to install.")
  return()
endif()

file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed:\n${output}")
endif()

set(failures "")
function(fail text)
  set(failures "${failures}\n  ${text}" PARENT_SCOPE)
endfunction()

set(program "${PREFIX}/${BINDIR}/kelvadrome")
set(private "${PREFIX}/${LIBDIR}/kelvadrome")
set(library "${private}/libCr_Core.so")
set(entry "${PREFIX}/${DATADIR}/applications/${APP_ID}.desktop")
set(icon "${PREFIX}/${DATADIR}/icons/hicolor/scalable/apps/${APP_ID}.svg")

foreach(file IN ITEMS "${program}" "${library}" "${entry}" "${icon}")
  if(NOT EXISTS "${file}")
    fail("missing: ${file}")
  endif()
endforeach()
file(GLOB shared "${PREFIX}/${LIBDIR}/*Cr_Core*")
if(shared)
  fail("the camera library is in the shared folder: ${shared}")
endif()

# The run path leads from the executable to the private folder, wherever the
# prefix is, and the program loads the library from there.
if(EXISTS "${program}" AND EXISTS "${library}")
  file(READ_ELF "${program}" RUNPATH runpath RPATH rpath)
  set(expected "$ORIGIN/../${LIBDIR}/kelvadrome")
  if(NOT "${runpath}${rpath}" STREQUAL expected)
    fail("run path '${runpath}${rpath}', expected '${expected}'")
  endif()
  execute_process(COMMAND ldd "${program}" OUTPUT_VARIABLE linked)
  string(REGEX MATCH "libCr_Core.so => [^\n]*" found "${linked}")
  file(REAL_PATH "${library}" real)
  set(found_path "")
  if(found MATCHES "=> (/[^ ]+)")
    file(REAL_PATH "${CMAKE_MATCH_1}" found_path)
  endif()
  if(NOT found_path STREQUAL real)
    fail("ldd: '${found}', expected ${real}")
  endif()
endif()

# The desktop entry names the icon and passes the validator.
if(EXISTS "${entry}")
  file(STRINGS "${entry}" icon_line REGEX "^Icon=")
  if(NOT icon_line STREQUAL "Icon=${APP_ID}")
    fail("the entry's icon line is '${icon_line}', expected 'Icon=${APP_ID}'")
  endif()
  if(VALIDATE)
    execute_process(COMMAND "${VALIDATE}" "${entry}" RESULT_VARIABLE result
                    OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(NOT result EQUAL 0 OR NOT output STREQUAL "")
      fail("desktop-file-validate: ${output}")
    endif()
  else()
    fail("desktop-file-validate (package desktop-file-utils) is not installed")
  endif()
endif()
if(EXISTS "${icon}")
  file(READ "${icon}" svg LIMIT 400)
  if(NOT svg MATCHES "<svg ")
    fail("the icon is no SVG image")
  endif()
endif()

if(failures)
  message(FATAL_ERROR "The install layout is wrong:${failures}")
endif()
file(REMOVE_RECURSE "${PREFIX}")

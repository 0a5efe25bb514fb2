# Builds the Debian package with cpack and checks it: its control fields, its file list, and
# that lintian reports no error.
file(GLOB old ${BUILD}/vantrel_*.deb)
if(old)
  file(REMOVE ${old})
endif()
execute_process(COMMAND cpack -G DEB WORKING_DIRECTORY ${BUILD}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc)
  message(FATAL_ERROR "cpack failed: ${rc}\n${out}")
endif()
file(GLOB debs ${BUILD}/vantrel_${VERSION}_*.deb)
list(LENGTH debs n)
if(NOT n EQUAL 1)
  message(FATAL_ERROR "expected one vantrel_${VERSION}_<arch>.deb, found: ${debs}")
endif()
list(GET debs 0 deb)

execute_process(COMMAND dpkg-deb -I ${deb} RESULT_VARIABLE rc OUTPUT_VARIABLE info)
if(rc)
  message(FATAL_ERROR "dpkg-deb -I failed")
endif()
foreach(want "Package: vantrel" "Version: ${VERSION}" "Section: utils" "Priority: optional"
    "Maintainer: " "Description: run large language models without a terminal")
  string(FIND "${info}" " ${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the control file lacks ${want}:\n${info}")
  endif()
endforeach()
# Depends is computed from the linked libraries, plus what runs at run time.
string(REGEX MATCH " Depends: [^\n]*" depends "${info}")
foreach(want "libqt6widgets6" "libqt6network6" "libqt6keychain1" "libpoppler-qt6-3" "libc6" "zstd"
    "libsecret-1-0")
  string(FIND "${depends}" "${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "Depends lacks ${want}:${depends}")
  endif()
endforeach()

execute_process(COMMAND dpkg-deb -c ${deb} RESULT_VARIABLE rc OUTPUT_VARIABLE list)
set(files ./usr/bin/vantrel ./usr/share/applications/${APP_ID}.desktop
  ./usr/share/metainfo/${APP_ID}.metainfo.xml
  ./usr/share/icons/hicolor/scalable/apps/${APP_ID}.svg
  ./usr/share/icons/hicolor/symbolic/apps/${APP_ID}-symbolic.svg
  ./usr/share/man/man1/vantrel.1.gz ./usr/share/doc/vantrel/copyright
  ./usr/share/doc/vantrel/changelog.gz)
foreach(size 16 32 48 64 128 256)
  list(APPEND files ./usr/share/icons/hicolor/${size}x${size}/apps/${APP_ID}.png)
endforeach()
# The PDF module where the installed program looks for it, relative to /usr/bin.
get_filename_component(pdftext /usr/bin/${PDFTEXT_FROM_BIN} ABSOLUTE)
list(APPEND files .${pdftext})
foreach(f ${files})
  string(FIND "${list}" " ${f}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the package lacks ${f}:\n${list}")
  endif()
endforeach()
# Nothing of the tests, tools or stand-in is shipped.
foreach(never "ollama" "standin" "tst_" "vantrel-screens" "rendericon" "bench_")
  string(FIND "${list}" "${never}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "the package holds ${never}:\n${list}")
  endif()
endforeach()

find_program(LINTIAN lintian)
if(NOT LINTIAN)
  message(FATAL_ERROR "lintian is missing (scripts/setup.sh installs it)")
endif()
execute_process(COMMAND ${LINTIAN} --tag-display-limit 0 ${deb}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(out MATCHES "(^|\n)E: ")
  message(FATAL_ERROR "lintian reports errors:\n${out}")
endif()
message(STATUS "lintian:\n${out}")

# Installs the build into a fresh prefix and checks what a desktop needs: the program, a
# valid desktop entry that names it and its icon, and the icon itself.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${PREFIX}
  RESULT_VARIABLE rc OUTPUT_QUIET)
if(rc)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()

set(entry ${PREFIX}/${DATADIR}/applications/${APP_ID}.desktop)
set(icons ${PREFIX}/${DATADIR}/icons/hicolor)
set(files ${PREFIX}/${BINDIR}/vantrel ${entry} ${icons}/scalable/apps/${APP_ID}.svg
  ${PREFIX}/${DATADIR}/metainfo/${APP_ID}.metainfo.xml ${PREFIX}/${DATADIR}/man/man1/vantrel.1.gz)
foreach(size 16 32 48 64 128 256)
  list(APPEND files ${icons}/${size}x${size}/apps/${APP_ID}.png)
endforeach()
foreach(state "" "-running" "-stopped" "-failed")
  list(APPEND files ${icons}/symbolic/apps/${APP_ID}${state}-symbolic.svg)
endforeach()
# The PDF module where the program looks for it, relative to itself.
list(APPEND files ${PREFIX}/${BINDIR}/${PDFTEXT_FROM_BIN})
foreach(f ${files})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()

find_program(VALIDATE desktop-file-validate)
if(NOT VALIDATE)
  message(FATAL_ERROR "desktop-file-validate is missing (scripts/setup.sh installs it)")
endif()
execute_process(COMMAND ${VALIDATE} ${entry} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc OR NOT out STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate: ${rc}\n${out}")
endif()

file(STRINGS ${entry} lines)
foreach(want "Exec=vantrel" "Icon=${APP_ID}" "Type=Application" "Name=Vantrel")
  list(FIND lines "${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${entry} lacks ${want}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})

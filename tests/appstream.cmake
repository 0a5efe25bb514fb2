# The AppStream metadata validates with no error and no warning (infos and pedantic notes
# are allowed); no network is used.
find_program(APPSTREAMCLI appstreamcli)
if(NOT APPSTREAMCLI)
  message(FATAL_ERROR "appstreamcli is missing (scripts/setup.sh installs appstream)")
endif()
execute_process(COMMAND ${APPSTREAMCLI} validate --no-net --no-color ${METAINFO}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc OR out MATCHES "(^|\n)[EW]: ")
  message(FATAL_ERROR "appstreamcli validate: ${rc}\n${out}")
endif()
# The launchable names the desktop entry that is installed, and the release is this version.
file(READ ${METAINFO} text)
foreach(want "<id>${APP_ID}</id>" "<launchable type=\"desktop-id\">${APP_ID}.desktop</launchable>"
    "<release version=\"${VERSION}\"")
  string(FIND "${text}" "${want}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${METAINFO} lacks ${want}")
  endif()
endforeach()
# Every screenshot it names is one the screenshots tool made, kept in docs/screenshots.
string(REGEX MATCHALL "docs/screenshots/[a-z0-9-]+\\.png" shots "${text}")
if(NOT shots)
  message(FATAL_ERROR "${METAINFO} names no screenshot")
endif()
foreach(shot ${shots})
  if(NOT EXISTS ${SOURCE}/${shot})
    message(FATAL_ERROR "${METAINFO} names ${shot}, which is not in the source tree")
  endif()
endforeach()

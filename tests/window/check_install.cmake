# Installs the build into a temporary prefix and checks that the program, its
# desktop entry and its icons land where the desktop looks for them; the
# entry must pass desktop-file-validate when that tool is there.
set(prefix ${BINARY_DIR}/install-check)
file(REMOVE_RECURSE ${prefix})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BINARY_DIR} --prefix ${prefix}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "install failed: ${rc}")
endif()
foreach(f bin/larkspur share/applications/app.larkspur.desktop
          share/icons/hicolor/32x32/apps/app.larkspur.png
          share/icons/hicolor/128x128/apps/app.larkspur.png
          share/icons/hicolor/256x256/apps/app.larkspur.png)
  if(NOT EXISTS ${prefix}/${f})
    message(FATAL_ERROR "not installed: ${f}")
  endif()
endforeach()
file(READ ${prefix}/share/icons/hicolor/256x256/apps/app.larkspur.png png LIMIT 24 HEX)
# PNG signature, then IHDR with width and height 256.
if(NOT png MATCHES "^89504e470d0a1a0a0000000d4948445200000100")
  message(FATAL_ERROR "the 256x256 icon is not a 256-pixel PNG: ${png}")
endif()
find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
  execute_process(COMMAND ${VALIDATE} ${prefix}/share/applications/app.larkspur.desktop
                  RESULT_VARIABLE vrc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT vrc EQUAL 0 OR out MATCHES "error")
    message(FATAL_ERROR "desktop entry rejected: ${out}")
  endif()
endif()
file(REMOVE_RECURSE ${prefix})

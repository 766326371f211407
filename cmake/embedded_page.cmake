# The page's built files (ui/dist) embedded in the program, gzip-compressed,
# as a generated table.
#
# LARKSPUR_PAGE says where the page comes from:
#   build   (default) the build runs the page's own build (`npm run build` in
#           ui/) and embeds its output, again whenever a page source changes;
#           configuring stops with a message when the page's packages are not
#           installed, so a program without its page is never made by mistake.
#   splash  nothing is embedded: the program carries only its minimal splash
#           page. For builds that never show the page (the sanitizer build).
add_executable(larkspur_embed_assets ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cpp)
target_link_libraries(larkspur_embed_assets PRIVATE ZLIB::ZLIB)

set(LARKSPUR_PAGE build CACHE STRING "Where the embedded page comes from: build (from ui/) or splash (none)")
set_property(CACHE LARKSPUR_PAGE PROPERTY STRINGS build splash)
set(_larkspur_ui ${CMAKE_SOURCE_DIR}/ui)
set(_larkspur_generated ${CMAKE_BINARY_DIR}/generated)
set(_larkspur_page_cpp ${_larkspur_generated}/embedded_page.cpp)
# Ninja creates an output's folder before running its command, Make does
# not: the folder is made when configuring and again by the page's own
# commands (a build folder whose generated/ was deleted builds too).
file(MAKE_DIRECTORY ${_larkspur_generated})

if(LARKSPUR_PAGE STREQUAL "build")
  if(NOT EXISTS ${_larkspur_ui}/node_modules)
    message(FATAL_ERROR
      "The page cannot be built: ui/node_modules is missing. Run scripts/setup (it installs the page's "
      "packages), then configure again. To build a program that shows only its splash page, configure "
      "with -DLARKSPUR_PAGE=splash.")
  endif()
  find_program(LARKSPUR_NPM npm)
  if(NOT LARKSPUR_NPM)
    message(FATAL_ERROR "The page cannot be built: npm was not found. Run scripts/setup, then configure again.")
  endif()
  file(GLOB_RECURSE _larkspur_ui_sources CONFIGURE_DEPENDS
       ${_larkspur_ui}/src/* ${_larkspur_ui}/public/*)
  list(APPEND _larkspur_ui_sources ${_larkspur_ui}/index.html ${_larkspur_ui}/package.json
       ${_larkspur_ui}/package-lock.json ${_larkspur_ui}/vite.config.ts ${_larkspur_ui}/tsconfig.json)
  set(_larkspur_page_stamp ${_larkspur_generated}/page-built.stamp)
  add_custom_command(
    OUTPUT ${_larkspur_page_stamp}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_larkspur_generated}
    COMMAND ${LARKSPUR_NPM} run --silent build
    COMMAND ${CMAKE_COMMAND} -E touch ${_larkspur_page_stamp}
    WORKING_DIRECTORY ${_larkspur_ui}
    DEPENDS ${_larkspur_ui_sources}
    COMMENT "Building the page (npm run build in ui/)"
    USES_TERMINAL
    VERBATIM)
  add_custom_command(
    OUTPUT ${_larkspur_page_cpp}
    COMMAND larkspur_embed_assets ${_larkspur_ui}/dist ${_larkspur_page_cpp}
    DEPENDS larkspur_embed_assets ${_larkspur_page_stamp}
    COMMENT "Embedding the page from ui/dist"
    VERBATIM)
elseif(LARKSPUR_PAGE STREQUAL "splash")
  add_custom_command(
    OUTPUT ${_larkspur_page_cpp}
    COMMAND larkspur_embed_assets ${_larkspur_generated}/no-page ${_larkspur_page_cpp}
    DEPENDS larkspur_embed_assets
    COMMENT "Embedding no page (splash only)"
    VERBATIM)
else()
  message(FATAL_ERROR "LARKSPUR_PAGE must be build or splash, not '${LARKSPUR_PAGE}'")
endif()
# The page on its own (`cmake --build DIR --target larkspur_page`): built and
# embedded. The back end waits for it, so that with Make the page's commands
# run in this one target rather than once per target that lists its output.
add_custom_target(larkspur_page DEPENDS ${_larkspur_page_cpp})
add_dependencies(larkspur_backend larkspur_page)
target_sources(larkspur_backend PRIVATE ${_larkspur_page_cpp})

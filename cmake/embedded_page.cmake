# The page's built files (ui/dist) embedded in the program, gzip-compressed,
# as a generated table. Without ui/dist the table is empty and the program
# carries its minimal splash page, so the build never needs npm.
add_executable(larkspur_embed_assets ${CMAKE_SOURCE_DIR}/cmake/embed_assets.cpp)
target_link_libraries(larkspur_embed_assets PRIVATE ZLIB::ZLIB)

set(LARKSPUR_UI_DIST ${CMAKE_SOURCE_DIR}/ui/dist CACHE PATH "The built page that is embedded in the program")
file(GLOB_RECURSE _larkspur_ui_files CONFIGURE_DEPENDS ${LARKSPUR_UI_DIST}/*)
set(_larkspur_page_cpp ${CMAKE_BINARY_DIR}/generated/embedded_page.cpp)
add_custom_command(
  OUTPUT ${_larkspur_page_cpp}
  COMMAND larkspur_embed_assets ${LARKSPUR_UI_DIST} ${_larkspur_page_cpp}
  DEPENDS larkspur_embed_assets ${_larkspur_ui_files}
  COMMENT "Embedding the page from ${LARKSPUR_UI_DIST}"
  VERBATIM)
target_sources(larkspur_backend PRIVATE ${_larkspur_page_cpp})

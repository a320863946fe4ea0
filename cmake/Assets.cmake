# The asset table: every file below renderer/ and below ${CMAKE_BINARY_DIR}/renderer-gen/ (the
# pages' generated files, written by the target vorn_pages_gen; a key in both
# places takes the generated file) compressed into generated/asset_table.cpp, which the module
# vorn_config compiles in.
#
# It is made again when a file is added to or removed from renderer/ (the glob below is checked
# at every build) or from the generated folder (listed after each run of vorn_pages_gen), when
# any file it read changes (the generator's depfile), when the generator changes, and when the
# pages' generation rules (cmake/Pages.cmake) change.
pkg_check_modules(BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
pkg_check_modules(BROTLIDEC REQUIRED IMPORTED_TARGET libbrotlidec)

# The generator runs on the build machine.
add_executable(vorn-assets-gen ${CMAKE_SOURCE_DIR}/tools/vorn-assets-gen.cpp)
target_link_libraries(vorn-assets-gen PRIVATE PkgConfig::BROTLIENC PkgConfig::BROTLIDEC PkgConfig::GIO)

set(VORN_ASSET_DIRS ${CMAKE_SOURCE_DIR}/renderer ${CMAKE_BINARY_DIR}/renderer-gen)
set(VORN_ASSET_TABLE ${CMAKE_BINARY_DIR}/generated/asset_table.cpp)
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/generated ${CMAKE_BINARY_DIR}/renderer-gen)

file(GLOB_RECURSE vorn_renderer_files CONFIGURE_DEPENDS LIST_DIRECTORIES false ${CMAKE_SOURCE_DIR}/renderer/*)
list(FILTER vorn_renderer_files EXCLUDE REGEX "(^|/)(\\.[^/]*|node_modules)(/|$)")
list(SORT vorn_renderer_files)
# The list itself as a file, rewritten only when it changes: an added or removed file reruns the
# generator even where no other input changed.
list(JOIN vorn_renderer_files "\n" vorn_renderer_list)
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/renderer-files.txt CONTENT "${vorn_renderer_list}\n")

set(vorn_asset_deps vorn-assets-gen ${CMAKE_BINARY_DIR}/generated/renderer-files.txt ${vorn_renderer_files}
    ${CMAKE_SOURCE_DIR}/cmake/Pages.cmake)
# After each run of the pages' generation, the list of what it wrote: a file added to or
# removed from the generated folder reruns the generator too.
set(vorn_gen_list ${CMAKE_BINARY_DIR}/generated/renderer-gen-files.txt)
add_custom_command(TARGET vorn_pages_gen POST_BUILD
  COMMAND ${CMAKE_COMMAND} -DDIR=${CMAKE_BINARY_DIR}/renderer-gen -DOUT=${vorn_gen_list}
          -P ${CMAKE_SOURCE_DIR}/cmake/ListFiles.cmake
  BYPRODUCTS ${vorn_gen_list}
  VERBATIM)
list(APPEND vorn_asset_deps vorn_pages_gen ${vorn_gen_list})

add_custom_command(
  OUTPUT ${VORN_ASSET_TABLE}
  COMMAND vorn-assets-gen ${VORN_ASSET_TABLE} ${CMAKE_BINARY_DIR}/generated/asset_table.d ${VORN_ASSET_DIRS}
  DEPENDS ${vorn_asset_deps}
  DEPFILE ${CMAKE_BINARY_DIR}/generated/asset_table.d
  COMMENT "Compressing the pages into the asset table"
  VERBATIM)
add_custom_target(vorn_assets DEPENDS ${VORN_ASSET_TABLE})

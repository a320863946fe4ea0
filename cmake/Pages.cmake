# Generated page files, written below ${CMAKE_BINARY_DIR}/renderer-gen/ by the target
# vorn_pages_gen: app.css (Tailwind CSS run on renderer/src/app.css and the pages that use its
# classes), the twelve Be Vietnam Pro font files and their licence, copied from node_modules.
# The asset step embeds renderer/ and renderer-gen/ together; a generated key wins.

set(VORN_PAGES_DIR ${CMAKE_SOURCE_DIR}/renderer)
set(VORN_PAGES_GEN_DIR ${CMAKE_BINARY_DIR}/renderer-gen)
set(VORN_NODE_MODULES ${CMAKE_SOURCE_DIR}/node_modules)

find_program(VORN_NODE node)
set(VORN_TAILWIND_CLI ${VORN_NODE_MODULES}/@tailwindcss/cli/dist/index.mjs)
set(VORN_FONT_PKG ${VORN_NODE_MODULES}/@fontsource/be-vietnam-pro)
if(NOT VORN_NODE OR NOT EXISTS ${VORN_TAILWIND_CLI} OR NOT EXISTS ${VORN_FONT_PKG}/files)
  message(FATAL_ERROR "The pages need Node and the npm packages of package.json: run scripts/setup.sh (npm ci)")
endif()

# Every page file: the style sheet's classes come from the pages and scripts.
file(GLOB_RECURSE vorn_page_files CONFIGURE_DEPENDS
  ${VORN_PAGES_DIR}/*.html ${VORN_PAGES_DIR}/*.js ${VORN_PAGES_DIR}/*.css)

add_custom_command(
  OUTPUT ${VORN_PAGES_GEN_DIR}/app.css
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VORN_PAGES_GEN_DIR}
  COMMAND ${VORN_NODE} ${VORN_TAILWIND_CLI} -i ${VORN_PAGES_DIR}/src/app.css -o ${VORN_PAGES_GEN_DIR}/app.css
  DEPENDS ${vorn_page_files} ${VORN_TAILWIND_CLI}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
  COMMENT "Generating the pages' style sheet app.css"
  VERBATIM)

set(vorn_pages_gen_outputs ${VORN_PAGES_GEN_DIR}/app.css)
foreach(weight 400 500 600 700)
  foreach(subset vietnamese latin-ext latin)
    set(font be-vietnam-pro-${subset}-${weight}-normal.woff2)
    add_custom_command(
      OUTPUT ${VORN_PAGES_GEN_DIR}/fonts/files/${font}
      COMMAND ${CMAKE_COMMAND} -E copy ${VORN_FONT_PKG}/files/${font} ${VORN_PAGES_GEN_DIR}/fonts/files/${font}
      DEPENDS ${VORN_FONT_PKG}/files/${font}
      VERBATIM)
    list(APPEND vorn_pages_gen_outputs ${VORN_PAGES_GEN_DIR}/fonts/files/${font})
  endforeach()
endforeach()
add_custom_command(
  OUTPUT ${VORN_PAGES_GEN_DIR}/fonts/OFL-LICENSE.txt
  COMMAND ${CMAKE_COMMAND} -E copy ${VORN_FONT_PKG}/LICENSE ${VORN_PAGES_GEN_DIR}/fonts/OFL-LICENSE.txt
  DEPENDS ${VORN_FONT_PKG}/LICENSE
  VERBATIM)
list(APPEND vorn_pages_gen_outputs ${VORN_PAGES_GEN_DIR}/fonts/OFL-LICENSE.txt)

add_custom_target(vorn_pages_gen ALL DEPENDS ${vorn_pages_gen_outputs})

# What the desktop needs besides the program: its .desktop entry and its icon in the hicolor
# theme at the usual sizes (made from the pages' 256-pixel icon at build time), installed with
# the program.
find_program(VORN_CONVERT convert REQUIRED)
set(VORN_ICON_SOURCE ${CMAKE_SOURCE_DIR}/renderer/icon.png)
set(VORN_ICON_SIZES 16 24 32 48 64 128 256)
set(icon_outputs)
foreach(size IN LISTS VORN_ICON_SIZES)
  set(out ${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps/io.vorn.macro.png)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/hicolor/${size}x${size}/apps
    COMMAND ${VORN_CONVERT} ${VORN_ICON_SOURCE} -resize ${size}x${size} ${out}
    DEPENDS ${VORN_ICON_SOURCE} VERBATIM)
  list(APPEND icon_outputs ${out})
endforeach()
add_custom_target(vorn_icons ALL DEPENDS ${icon_outputs})
install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/hicolor DESTINATION share/icons)
install(TARGETS vorn-macro RUNTIME DESTINATION bin)
install(FILES ${CMAKE_SOURCE_DIR}/data/io.vorn.macro.desktop DESTINATION share/applications)

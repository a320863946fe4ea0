# cmake -DDIR=<folder> -DOUT=<file> -P ListFiles.cmake
# Writes the sorted list of the files below DIR to OUT, touching OUT only when the list changes.
file(GLOB_RECURSE files LIST_DIRECTORIES false "${DIR}/*")
list(SORT files)
list(JOIN files "\n" text)
set(text "${text}\n")
if(EXISTS "${OUT}")
  file(READ "${OUT}" old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE "${OUT}" "${text}")

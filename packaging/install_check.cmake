# Runs first in `cmake --install`: a tree built only in part (some programs,
# no man pages) would otherwise leave a half-installed prefix behind.
set(missing)
foreach(file IN LISTS OSSEL_BUILT_FILES)
  if(NOT EXISTS "${file}")
    list(APPEND missing "${file}")
  endif()
endforeach()
if(missing)
  list(JOIN missing "\n  " listed)
  message(FATAL_ERROR "The build tree lacks what the install copies:\n  ${listed}\n"
                      "Run ./scripts/build first; nothing was installed.")
endif()

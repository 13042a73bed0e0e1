# Warning flags for the project's own sources: clean under -Wall -Wextra,
# warnings are errors.
function(gb_project_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
endfunction()

# A static library of one area, with the repository root on the include path
# (headers are included as "core/gb.h", "ppu/ppu.h", ...).
function(gb_area_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  gb_project_warnings(${name})
endfunction()

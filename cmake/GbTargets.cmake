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

# gb_link_machine(target translation)
# Links the program's libraries into an executable. The machine's libraries
# call each other in a cycle (the core's run loop calls the translation and
# the interpreter, which call the core), so the linker rescans them as one
# group.
function(gb_link_machine target translation)
  target_link_libraries(${target} PRIVATE
    "$<LINK_GROUP:RESCAN,gb_app,gb_platform,gb_cartridge_init,${translation},gb_generated,gb_interpreter,gb_diagnostics,gb_persistence,gb_ppu,gb_apu,gb_core>")
endfunction()

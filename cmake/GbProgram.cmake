# Programs and translations of a cartridge image.

# gb_add_program_variant(name
#     IMAGE file [IMAGE_TARGET target]
#     [TRANSLATE]
#     [HINTS file] [ENTRIES file...] [TRACES file...]
#     [ALLOW_BANK_SWITCH_IN_BANKED_CODE] [DECODE_RESET_BANK] [COUNT_EXECUTED]
#     [UNITS n] [REGION_SIZE n] [LIGHT_OPTIMIZATION]
#     [NO_PROGRAM] [NO_IMAGE] [OUTPUT_DIRECTORY dir] [MOSSVALE_CONFIG])
#
# Builds one variant of the program for a cartridge image:
#   <name>_translation  a static library with the page dispatchers, the
#                       translated code, the linked image (rom_data,
#                       rom_size) and the dispatch loop;
#   <name>              the program (app/main.cpp) linked with it, unless
#                       NO_PROGRAM (tests link the library into their own
#                       executables through gb_link_machine). NO_IMAGE leaves
#                       the image out of the library, for a test that loads
#                       the image file itself.
#
# IMAGE is the cartridge image; IMAGE_TARGET the target that makes it, when
# the build makes it. With TRANSLATE the image's code is translated ahead of
# time by gb_translate; without it nothing is translated and everything runs
# on the native stubs and the interpreter. HINTS, ENTRIES (files of
# "BB:AAAA [name]" lines, such as the linker's symbol file) and TRACES (entry
# traces written by --trace-entries) help the translator find code; see
# docs/translator.md for their formats. ALLOW_BANK_SWITCH_IN_BANKED_CODE
# accepts code in banks 1 and up that switches the ROM bank (test ROMs do):
# such a store ends its region and the code after it is reached through the
# dispatcher.
# DECODE_RESET_BANK also decodes the 4000-7FFF targets of bank-0 jumps and
# calls whose bank is not known as code of bank 1, the bank mapped there from
# reset; those transfers still go through the dispatcher, which runs that code
# only while bank 1 is mapped (test ROMs that never switch banks gain most).
# COUNT_EXECUTED makes the translated code count the instructions it executes
# in gb_translated_instructions (the test-ROM suite reports it). UNITS is the
# number of translation units (default 4; the code is split by size), and
# REGION_SIZE the number of instructions after which a region is cut at the
# next unconditional transfer (default 400). Generated sources stay in the
# build tree (<binary dir>/<name>_translation); they are compiled with
# optimisation in every build type, so that direct transitions are tail calls:
# GB_GENERATED_OPTIMIZATION, or with LIGHT_OPTIMIZATION the cheaper
# GB_GENERATED_LIGHT_OPTIMIZATION, for translations that only tests run (the
# test-ROM suite's): the same code, tail calls still made, at a fraction of the
# compile time. The program and the benchmark builds never take it.
# The program's default configuration takes the CGB support from the image's
# header, except with MOSSVALE_CONFIG: the image is the cartridge program's
# own (or the test cartridge that stands in for it), whose configuration is
# fixed.

# The optimisation of generated units. Both make direct transitions tail calls
# (-foptimize-sibling-calls; tests/translator runs a long chain of them on a
# small stack with each). -O1 compiles the large generated functions two to
# three times faster than -O2.
set(GB_GENERATED_OPTIMIZATION -O2 -foptimize-sibling-calls)
set(GB_GENERATED_LIGHT_OPTIMIZATION -O1 -foptimize-sibling-calls)

function(gb_add_program_variant name)
  cmake_parse_arguments(V "TRANSLATE;ALLOW_BANK_SWITCH_IN_BANKED_CODE;DECODE_RESET_BANK;COUNT_EXECUTED;NO_PROGRAM;NO_IMAGE;MOSSVALE_CONFIG;LIGHT_OPTIMIZATION"
                          "IMAGE;IMAGE_TARGET;HINTS;UNITS;REGION_SIZE;OUTPUT_DIRECTORY" "ENTRIES;TRACES" ${ARGN})
  if(NOT V_IMAGE)
    message(FATAL_ERROR "gb_add_program_variant(${name}): IMAGE is required")
  endif()
  if(V_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "gb_add_program_variant(${name}): unknown arguments ${V_UNPARSED_ARGUMENTS}")
  endif()
  set(units 4)
  if(V_UNITS)
    set(units ${V_UNITS})
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name}_translation)
  set(args --image ${V_IMAGE} --out ${out})
  set(inputs ${V_IMAGE})
  if(V_TRANSLATE)
    if(V_HINTS)
      list(APPEND args --hints ${V_HINTS})
      list(APPEND inputs ${V_HINTS})
    endif()
    foreach(file ${V_ENTRIES})
      list(APPEND args --entries ${file})
      list(APPEND inputs ${file})
    endforeach()
    foreach(file ${V_TRACES})
      list(APPEND args --trace ${file})
      list(APPEND inputs ${file})
    endforeach()
    if(V_ALLOW_BANK_SWITCH_IN_BANKED_CODE)
      list(APPEND args --allow-bank-switch-in-banked-code)
    endif()
    if(V_DECODE_RESET_BANK)
      list(APPEND args --decode-reset-bank)
    endif()
    if(V_COUNT_EXECUTED)
      list(APPEND args --count-executed)
    endif()
    if(V_REGION_SIZE)
      list(APPEND args --region-size ${V_REGION_SIZE})
    endif()
  else()
    set(units 1)
    list(APPEND args --no-code)
  endif()
  list(APPEND args --units ${units})

  set(sources ${out}/Mossvale__USA__dispatch.cpp)
  if(NOT V_NO_IMAGE)
    list(APPEND sources ${out}/Mossvale__USA__rom.cpp)
  endif()
  math(EXPR last "${units} - 1")
  foreach(unit RANGE ${last})
    if(unit LESS 10)
      set(unit "0${unit}")
    endif()
    list(APPEND sources ${out}/Mossvale__USA__unit_${unit}.cpp)
  endforeach()
  set(byproducts ${sources} ${out}/Mossvale__USA__translation.h ${out}/manifest.tsv ${out}/coverage.txt)
  if(V_NO_IMAGE)
    list(APPEND byproducts ${out}/Mossvale__USA__rom.cpp)
  endif()
  # The stamp is the command's output; the generated files are rewritten only
  # when their text changes, so unchanged units are not compiled again.
  add_custom_command(
    OUTPUT ${out}/stamp
    BYPRODUCTS ${byproducts}
    COMMAND gb_translate ${args}
    COMMAND ${CMAKE_COMMAND} -E touch ${out}/stamp
    DEPENDS gb_translate ${inputs} ${V_IMAGE_TARGET}
    COMMENT "Translating ${name}"
    VERBATIM)
  add_custom_target(${name}_translate DEPENDS ${out}/stamp)

  set(library ${name}_translation)
  gb_area_library(${library} $<TARGET_OBJECTS:gb_dispatch_loop> ${sources})
  add_dependencies(${library} ${name}_translate)
  target_include_directories(${library} PRIVATE ${out})
  set(optimization ${GB_GENERATED_OPTIMIZATION})
  if(V_LIGHT_OPTIMIZATION)
    set(optimization ${GB_GENERATED_LIGHT_OPTIMIZATION})
  endif()
  target_compile_options(${library} PRIVATE ${optimization} -Wno-unused-label)
  if(units EQUAL 1)
    # One unit: the dispatchers and the unit compile as one source, which
    # saves a compiler run per variant (units each carry file-local
    # accessors, so two units cannot share a source).
    set_target_properties(${library} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  endif()
  target_link_libraries(${library} PUBLIC gb_generated gb_interpreter gb_core)

  if(V_NO_IMAGE AND NOT V_NO_PROGRAM)
    message(FATAL_ERROR "gb_add_program_variant(${name}): a program needs its image; NO_IMAGE goes with NO_PROGRAM")
  endif()
  if(NOT V_NO_PROGRAM)
    set(config_source)
    if(NOT V_MOSSVALE_CONFIG)
      gb_image_default_config(config_source ${name} IMAGE ${V_IMAGE} IMAGE_TARGET ${V_IMAGE_TARGET})
    endif()
    add_executable(${name} ${PROJECT_SOURCE_DIR}/app/main.cpp ${config_source})
    gb_link_machine(${name} ${library})
    gb_project_warnings(${name})
    if(V_OUTPUT_DIRECTORY)
      set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${V_OUTPUT_DIRECTORY})
    endif()
  endif()
endfunction()

# gb_embed_cartridge(out_var name IMAGE file [IMAGE_TARGET target])
# Turns a cartridge image into a source file in the build tree that defines
# the linked image (rom_data, rom_size), for a test that links an image
# without a translation of it, and stores its path in out_var.
function(gb_embed_cartridge out_var name)
  cmake_parse_arguments(E "" "IMAGE;IMAGE_TARGET" "" ${ARGN})
  set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}_cartridge_image.cpp)
  add_custom_command(
    OUTPUT ${source}
    COMMAND embed_cartridge ${E_IMAGE} ${source}
    COMMAND ${CMAKE_COMMAND} -E touch ${source}
    DEPENDS embed_cartridge ${E_IMAGE} ${E_IMAGE_TARGET}
    COMMENT "Embedding the cartridge image of ${name}"
    VERBATIM)
  set(${out_var} ${source} PARENT_SCOPE)
endfunction()

# Writes the page dispatchers of the null translation: the form of a
# translation in which no address is translated, so every page dispatcher
# hands every address to the dispatch fallback (address not compiled, no bank
# variants). Programs and tests that run on the interpreter alone link it.
#
# Usage: cmake -DOUTPUT=<file.cpp> -P null_translation.cmake

if(NOT OUTPUT)
  message(FATAL_ERROR "null_translation.cmake: OUTPUT is not set")
endif()

set(text "// Generated at build time by generated/null_translation.cmake; do not edit.
// The null translation: no address is translated in any bank, so every page
// dispatcher reports the address to the dispatch fallback.
#include \"generated/generated.h\"
#include \"interpreter/interpreter.h\"
")

# One page dispatcher: a switch over the page's addresses (none translated)
# whose default is the fallback.
function(append_page page form)
  set(block "
// Page ${page}: ${form}.
void Mossvale__USA__dispatch_${page}(GBContext* ctx, uint16_t pc, uint16_t bank) {
    switch (pc) {
        default:
            return lumo_execute_dispatch_fallback(ctx, bank, pc, GB_FALLBACK_ADDRESS_NOT_COMPILED, 0);
    }
}
")
  set(text "${text}${block}" PARENT_SCOPE)
endfunction()

foreach(index RANGE 0 127)
  math(EXPR value "${index}" OUTPUT_FORMAT HEXADECIMAL)
  string(SUBSTRING "${value}" 2 -1 digits)
  string(TOLOWER "${digits}" digits)
  string(LENGTH "${digits}" length)
  if(length EQUAL 1)
    set(digits "0${digits}")
  endif()
  if(index LESS 64)
    append_page(${digits} "fixed bank 0000-3FFF")
  else()
    append_page(${digits} "switchable bank 4000-7FFF")
  endif()
endforeach()
append_page(ff "high RAM, the I/O page and IE")
set(text "${text}
// No high RAM is translated.
const GBHramBlock Mossvale__USA__hram_blocks[1] = {};
const uint32_t Mossvale__USA__hram_block_count = 0;
")

# Write only when the text changed, so an unchanged file is not recompiled.
function(write_if_changed path content)
  set(current "")
  if(EXISTS "${path}")
    file(READ "${path}" current)
  endif()
  if(NOT current STREQUAL content)
    file(WRITE "${path}" "${content}")
  endif()
endfunction()
write_if_changed("${OUTPUT}" "${text}")

# The declarations header: no entry functions and no high-RAM blocks.
get_filename_component(dir "${OUTPUT}" DIRECTORY)
write_if_changed("${dir}/Mossvale__USA__translation.h" "// Generated at build time by generated/null_translation.cmake; do not edit.
// The null translation translates nothing, in ROM or in high RAM.
#pragma once

#include \"core/gb.h\"
#include \"generated/generated.h\"
")

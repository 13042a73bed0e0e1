// The external test-ROM suite, interpreter only: every ROM runs on each model
// of ours that it is made for (the DMG, the CGB, or both), as its own test
// case; each writes its outcome to a results folder from which the pass table
// is printed at the end of the run.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "roms/rom_runner.h"

namespace {

// ROMs made only for models that we do not have.
constexpr const char* kSgbOnly = "made for the SGB; no model of ours fits";
// Used by the three -dmg0 ROMs in kOtherModelRoms. There the text is the reason for a skip, not
// for a failure: it goes into the outcome file and into the skip message, and the ROM is never
// loaded.
constexpr const char* kDmg0Only =
    "made for the first DMG revision (DMG0), whose start-up state differs; no model of ours fits";
// Used by boot_regs-mgb.gb alone. The other ROMs with mgb in their names (-dmgABCmgb) also cover
// the DMG, so they stand in kRoms and do run.
constexpr const char* kMgbOnly = "made for the MGB, whose start-up registers differ; no model of ours fits";

// The sound unit models the channels more simply than the hardware in a few
// places; these ROMs probe exactly those places.
constexpr const char* kWaveRamCleared = "a power-off clears wave RAM";
// For 11-regs after power on the DMG, pinned to "(result 4)". The CGB list has the same single
// without an expected failure, so a change to the power-off behaviour must keep the two models
// apart here.
constexpr const char* kWaveRamPowerOff = "a power-off clears wave RAM and the registers, and writes are ignored while off";
// For 03-trigger on both models, pinned to "(result 3)". That text comes from the result byte at
// A000, which the judge appends to the detail; the brackets keep a 3 from matching inside a longer
// number such as 13.
constexpr const char* kNoExtraLengthClock = "enabling length does not clock the length counter an extra time";
// For 04-sweep on both models. The same shift rule is behind kNegateExitAndShift, kSweepShiftZero
// and kSoundPart07Hang, so a change to it can move the outcomes of singles 04, 05 and 07 and of
// the combined sound ROMs together.
constexpr const char* kSweepNeedsShift = "the sweep calculates only with a non-zero shift";
// Two causes stand behind one result number, "(result 4)" for 05-sweep details on both models. If
// one of them goes away the ROM may stop at another number, which is then reported as "failed
// otherwise" until the entry is updated.
constexpr const char* kNegateExitAndShift =
    "leaving negate mode after a calculation does not stop channel 1, and the sweep calculates only with a non-zero "
    "shift";
// For 07-len sweep period sync on both models. The ROM gives no verdict, so the run uses up its
// whole bound of 30 emulated seconds and ends as "timed out: no verdict", which the expected text
// "timed out" matches.
constexpr const char* kSweepShiftZero = "waits for an overflow check with shift 0, which never runs";
// For dmg_sound.gb and cgb_sound.gb. The judge takes 0x80 at A000 as still running, so a hang
// shows as "timed out" after the full bound, 40 emulated seconds on the DMG and 45 on the CGB.
// Parts after 07 are therefore covered by the singles, not by these two ROMs.
constexpr const char* kSoundPart07Hang =
    "never reports: it hangs in its part 07 like the single (an overflow check with shift 0 never runs)";
// DMG entry for 08-len ctr during power, pinned to "(result 1)". The CGB list expects the same
// single to pass, so the behaviour described here must stay tied to the model.
constexpr const char* kLengthPowerOff = "a power-off clears the length counters";
// DMG reason for 09-wave read while on. The CGB run of that single also ends in "(result 1)" but
// for another reason, kWaveTimerFromZero, so the number alone does not tell the two causes apart.
constexpr const char* kWaveReadAnyTime = "wave RAM reads while channel 3 plays give the byte at its position at any time";
// DMG entry for 10-wave trigger while on, pinned to "(result 1)"; the same single must pass on the
// CGB.
constexpr const char* kWaveTrigger = "a trigger while channel 3 plays leaves wave RAM alone";
// DMG entry for 12-wave write while on, pinned to "(result 1)". The CGB suite has a different ROM
// in that place, 12-wave.gb, with its own reason in kCgbWaveWrite.
constexpr const char* kWaveWriteIgnored = "wave RAM writes while channel 3 plays are ignored";
// CGB reason for 09-wave read while on, pinned to "(result 1)". The trigger timing named here is
// also half of the reason in kCgbWaveWrite, so a change to how channel 3 starts can affect both
// CGB entries, 09 and 12.
constexpr const char* kWaveTimerFromZero =
    "a trigger starts channel 3's timer at 0 against the live period, where the hardware loads the period of the "
    "trigger's frequency plus a short delay, so reads after a frequency change see another byte";
// For 12-wave.gb on the CGB, pinned to "(result 6)". It joins two causes; removing one may move
// the result to another number, and the case then fails as "failed otherwise" although the ROM got
// further.
constexpr const char* kCgbWaveWrite =
    "wave RAM writes while channel 3 plays are ignored (the CGB writes the byte being played), and a trigger starts "
    "channel 3's timer at 0 against the live period";

// The machine core and picture unit differ from the hardware on purpose in
// these places.
constexpr const char* kIoStoresAll =
    "unused I/O addresses and unused register bits read back what was written; FF68-FF6B answer on the DMG";
// For boot_hwio-dmgABCmgb.gb. Its neighbours boot_div-dmgABCmgb.gb and boot_regs-dmgABC.gb are
// expected to pass, so a change to the start-up state has to leave the divider and the CPU
// registers as they are.
constexpr const char* kBootState =
    "starts with the picture unit on line 145, NR52 reading 0xF0 and unused I/O addresses reading 0x00";
// For boot_sclk_align-dmgABCmgb.gb on the DMG. The 4,096 cycles are 8 bits of 512 cycles, which is
// the 8,192 Hz serial clock at 4,194,304 cycles per second.
constexpr const char* kSerialUnaligned =
    "an internal-clock transfer takes 4,096 cycles from the SC write, not aligned to the divider";
// For ram_64kb.gb, where 64 kilobits are the 8 KiB of the text. This is the one expected failure
// in kEveryModelRoms, so it holds for the DMG and the CGB alike; if the models ever differed here,
// the entry would have to move into kRoms and kCgbRoms.
constexpr const char* kRamNoMirror = "cartridge RAM beyond its size reads 0xFF instead of mirroring the 8 KiB";
// For dmg-acid2 on the DMG, pinned to "in 32 pixels". The count is that of the best frame, the
// smallest difference seen during the 10 emulated seconds. Since the exact number is matched, a
// picture that comes closer to the reference fails the case just as one that drifts away does, and
// a count of 0 ends as a pass.
constexpr const char* kLycAtScanEnd =
    "the LY=LYC interrupt of lines 1-143 comes at the end of the OAM scan (and a halted CPU idles to it), so the "
    "test's object-size write lands in mode 3 of line 88";
// Shared by two CGB entries with different counts: cgb-acid2 in 40 pixels and dmg-acid2, against
// its CGB picture, in 32. The leading "in " of the expected text matters, because "32 pixels"
// alone would also match 132 pixels.
constexpr const char* kLycAtScanEndCgb =
    "the LY=LYC interrupt of lines 1-143 comes at the end of the OAM scan, so the test's register writes meant for "
    "the scan land in mode 3 of their line";
// Shared by the Mooneye entries of kCgbRoms from add_sp_e_timing to rst_timing. The same ROMs must
// pass on the DMG, which is why they are listed once per model instead of in kEveryModelRoms.
// Their expected text "failed" means that six serial bytes arrived and were not the passing ones;
// a ROM that sends fewer ends as "timed out" and does not count as the expected failure.
constexpr const char* kCgbOamOpenDuringDma =
    "on the CGB the CPU reaches OAM during an OAM DMA (FE00 and above are never blocked), so the test's timing "
    "probe reads the bytes being copied instead of 0xFF";
// For rapid_toggle.gb on the CGB. The DMG list expects it to pass, so the ROM has an entry in both
// model lists rather than one in kEveryModelRoms.
constexpr const char* kCgbTacOffNoEdge =
    "on the CGB a TAC write that switches the timer off never counts a falling edge";

// ROMs made for every model, with the same expectation on each.
const RomCase kEveryModelRoms[] = {
    // Blargg, old shell (serial text).
    {"blargg/cpu_instrs/cpu_instrs.gb", RomJudge::BlarggSerial, 70, nullptr, nullptr},
    {"blargg/cpu_instrs/individual/01-special.gb", RomJudge::BlarggSerial, 30, nullptr, nullptr},
    {"blargg/cpu_instrs/individual/02-interrupts.gb", RomJudge::BlarggSerial, 30, nullptr, nullptr},
    {"blargg/cpu_instrs/individual/03-op sp,hl.gb", RomJudge::BlarggSerial, 30, nullptr, nullptr},
    {"blargg/cpu_instrs/individual/04-op r,imm.gb", RomJudge::BlarggSerial, 30, nullptr, nullptr},
    {"blargg/cpu_instrs/individual/05-op rp.gb", RomJudge::BlarggSerial, 30, nullptr, nullptr},
    {"blargg/cpu_instrs/individual/06-ld r,r.gb", RomJudge::BlarggSerial, 30, nullptr, nullptr},
    {"blargg/cpu_instrs/individual/07-jr,jp,call,ret,rst.gb", RomJudge::BlarggSerial, 30, nullptr, nullptr},
    {"blargg/cpu_instrs/individual/08-misc instrs.gb", RomJudge::BlarggSerial, 30, nullptr, nullptr},
    {"blargg/cpu_instrs/individual/09-op r,r.gb", RomJudge::BlarggSerial, 30, nullptr, nullptr},
    {"blargg/cpu_instrs/individual/10-bit ops.gb", RomJudge::BlarggSerial, 30, nullptr, nullptr},
    {"blargg/cpu_instrs/individual/11-op a,(hl).gb", RomJudge::BlarggSerial, 30, nullptr, nullptr},
    {"blargg/instr_timing/instr_timing.gb", RomJudge::BlarggSerial, 10, nullptr, nullptr},
    {"blargg/mem_timing/mem_timing.gb", RomJudge::BlarggSerial, 15, nullptr, nullptr},
    {"blargg/mem_timing/individual/01-read_timing.gb", RomJudge::BlarggSerial, 10, nullptr, nullptr},
    {"blargg/mem_timing/individual/02-write_timing.gb", RomJudge::BlarggSerial, 10, nullptr, nullptr},
    {"blargg/mem_timing/individual/03-modify_timing.gb", RomJudge::BlarggSerial, 10, nullptr, nullptr},
    // Blargg, new shell (result in cartridge RAM).
    {"blargg/mem_timing-2/mem_timing.gb", RomJudge::BlarggRam, 15, nullptr, nullptr},
    {"blargg/mem_timing-2/rom_singles/01-read_timing.gb", RomJudge::BlarggRam, 10, nullptr, nullptr},
    {"blargg/mem_timing-2/rom_singles/02-write_timing.gb", RomJudge::BlarggRam, 10, nullptr, nullptr},
    {"blargg/mem_timing-2/rom_singles/03-modify_timing.gb", RomJudge::BlarggRam, 10, nullptr, nullptr},
    // halt_bug writes A000 although its header declares no RAM: judged from the screen.
    {"blargg/halt_bug.gb", RomJudge::Screen, 10, "notes-c-sp/src/blargg-expected/halt_bug-dmg-cgb.png", nullptr},

    // Mooneye, emulator-only.
    {"mooneye-test-suite/emulator-only/mbc1/bits_bank1.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc1/bits_bank2.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc1/bits_mode.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc1/bits_ramg.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc1/multicart_rom_8Mb.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc1/ram_256kb.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc1/ram_64kb.gb", RomJudge::Mooneye, 120, nullptr, kRamNoMirror, "failed"},
    {"mooneye-test-suite/emulator-only/mbc1/rom_16Mb.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc1/rom_1Mb.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc1/rom_2Mb.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc1/rom_4Mb.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc1/rom_512kb.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc1/rom_8Mb.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc2/bits_ramg.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc2/bits_romb.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc2/bits_unused.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc2/ram.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc2/rom_1Mb.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc2/rom_2Mb.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc2/rom_512kb.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc5/rom_16Mb.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc5/rom_1Mb.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc5/rom_2Mb.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc5/rom_4Mb.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc5/rom_512kb.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/emulator-only/mbc5/rom_8Mb.gb", RomJudge::Mooneye, 120, nullptr, nullptr},

    // Mooneye acceptance: bits, instr, interrupts, timer.
    {"mooneye-test-suite/acceptance/bits/mem_oam.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/bits/reg_f.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/instr/daa.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/interrupts/ie_push.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/timer/div_write.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/timer/tim00.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/timer/tim00_div_trigger.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/timer/tim01.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/timer/tim01_div_trigger.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/timer/tim10.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/timer/tim10_div_trigger.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/timer/tim11.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/timer/tim11_div_trigger.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/timer/tima_reload.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/timer/tima_write_reloading.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/timer/tma_write_reloading.gb", RomJudge::Mooneye, 120, nullptr, nullptr},

    // Mooneye acceptance, top level.
    {"mooneye-test-suite/acceptance/div_timing.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/ei_sequence.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/ei_timing.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/halt_ime0_ei.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/halt_ime0_nointr_timing.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/halt_ime1_timing.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/if_ie_registers.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/intr_timing.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/pop_timing.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/rapid_di_ei.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/reti_intr_timing.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
};

// The DMG model: ROMs made for it alone, and those whose expectation on the
// DMG differs from the CGB's.
const RomCase kRoms[] = {
    // Blargg DMG sound, new shell. The combined ROM repeats forever: its
    // result is read from A000 like the singles'.
    {"blargg/dmg_sound/rom_singles/01-registers.gb", RomJudge::BlarggRam, 30, nullptr, kWaveRamCleared, "(result 4)"},
    {"blargg/dmg_sound/rom_singles/02-len ctr.gb", RomJudge::BlarggRam, 30, nullptr, nullptr},
    {"blargg/dmg_sound/rom_singles/03-trigger.gb", RomJudge::BlarggRam, 30, nullptr, kNoExtraLengthClock, "(result 3)"},
    {"blargg/dmg_sound/rom_singles/04-sweep.gb", RomJudge::BlarggRam, 30, nullptr, kSweepNeedsShift, "(result 3)"},
    {"blargg/dmg_sound/rom_singles/05-sweep details.gb", RomJudge::BlarggRam, 30, nullptr, kNegateExitAndShift,
     "(result 4)"},
    {"blargg/dmg_sound/rom_singles/06-overflow on trigger.gb", RomJudge::BlarggRam, 30, nullptr, nullptr},
    {"blargg/dmg_sound/rom_singles/07-len sweep period sync.gb", RomJudge::BlarggRam, 30, nullptr, kSweepShiftZero,
     "timed out"},
    {"blargg/dmg_sound/rom_singles/08-len ctr during power.gb", RomJudge::BlarggRam, 30, nullptr, kLengthPowerOff,
     "(result 1)"},
    {"blargg/dmg_sound/rom_singles/09-wave read while on.gb", RomJudge::BlarggRam, 30, nullptr, kWaveReadAnyTime,
     "(result 1)"},
    {"blargg/dmg_sound/rom_singles/10-wave trigger while on.gb", RomJudge::BlarggRam, 30, nullptr, kWaveTrigger,
     "(result 1)"},
    {"blargg/dmg_sound/rom_singles/11-regs after power.gb", RomJudge::BlarggRam, 30, nullptr, kWaveRamPowerOff,
     "(result 4)"},
    {"blargg/dmg_sound/rom_singles/12-wave write while on.gb", RomJudge::BlarggRam, 30, nullptr, kWaveWriteIgnored,
     "(result 1)"},
    {"blargg/dmg_sound/dmg_sound.gb", RomJudge::BlarggRam, 40, nullptr, kSoundPart07Hang, "timed out"},

    // Blargg DMG OAM corruption, new shell.
    {"blargg/oam_bug/oam_bug.gb", RomJudge::BlarggRam, 40, nullptr, nullptr},
    {"blargg/oam_bug/rom_singles/1-lcd_sync.gb", RomJudge::BlarggRam, 30, nullptr, nullptr},
    {"blargg/oam_bug/rom_singles/2-causes.gb", RomJudge::BlarggRam, 30, nullptr, nullptr},
    {"blargg/oam_bug/rom_singles/3-non_causes.gb", RomJudge::BlarggRam, 30, nullptr, nullptr},
    {"blargg/oam_bug/rom_singles/4-scanline_timing.gb", RomJudge::BlarggRam, 30, nullptr, nullptr},
    {"blargg/oam_bug/rom_singles/5-timing_bug.gb", RomJudge::BlarggRam, 30, nullptr, nullptr},
    {"blargg/oam_bug/rom_singles/6-timing_no_bug.gb", RomJudge::BlarggRam, 30, nullptr, nullptr},
    // Its text (about 8.4 KB) overruns A004-BFFF into the work RAM that holds its
    // code; the combined oam_bug.gb runs the same test and passes.
    {"blargg/oam_bug/rom_singles/7-timing_effect.gb", RomJudge::BlarggRam, 30, nullptr,
     "its text output overruns the 8 KiB cartridge RAM into its own code", "timed out"},
    {"blargg/oam_bug/rom_singles/8-instr_effect.gb", RomJudge::BlarggRam, 30, nullptr, nullptr},

    // interrupt_time is made for the CGB: on the DMG the speed switch does not
    // happen and the ROM reports failure; its DMG picture records the times
    // that the DMG shows at normal speed.
    {"blargg/interrupt_time/interrupt_time.gb", RomJudge::Screen, 10,
     "notes-c-sp/src/blargg-expected/interrupt_time/interrupt_time-dmg.png", nullptr},

    // dmg-acid2: pixel-exact against the DMG reference.
    {"dmg-acid2/dmg-acid2.gb", RomJudge::Screen, 10, "dmg-acid2/img/reference-dmg.png", kLycAtScanEnd, "in 32 pixels"},

    // Mooneye acceptance: bits, serial, timer.
    {"mooneye-test-suite/acceptance/bits/unused_hwio-GS.gb", RomJudge::Mooneye, 120, nullptr, kIoStoresAll, "failed"},
    {"mooneye-test-suite/acceptance/serial/boot_sclk_align-dmgABCmgb.gb", RomJudge::Mooneye, 120, nullptr,
     kSerialUnaligned, "failed"},
    {"mooneye-test-suite/acceptance/timer/rapid_toggle.gb", RomJudge::Mooneye, 120, nullptr, nullptr},

    // Mooneye acceptance, top level.
    {"mooneye-test-suite/acceptance/add_sp_e_timing.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/boot_div-dmgABCmgb.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/boot_hwio-dmgABCmgb.gb", RomJudge::Mooneye, 120, nullptr, kBootState, "failed"},
    {"mooneye-test-suite/acceptance/boot_regs-dmgABC.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/call_cc_timing.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/call_cc_timing2.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/call_timing.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/call_timing2.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/di_timing-GS.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/halt_ime1_timing2-GS.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/jp_cc_timing.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/jp_timing.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/ld_hl_sp_e_timing.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/oam_dma_restart.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/oam_dma_start.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/oam_dma_timing.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/push_timing.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/ret_cc_timing.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/ret_timing.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/reti_timing.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
    {"mooneye-test-suite/acceptance/rst_timing.gb", RomJudge::Mooneye, 120, nullptr, nullptr},
};

// ROMs for models we do not have: listed so that the pass table accounts for
// every ROM, and skipped.
const RomCase kOtherModelRoms[] = {
    {"mooneye-test-suite/acceptance/boot_div-S.gb", RomJudge::Mooneye, 0, nullptr, kSgbOnly},
    {"mooneye-test-suite/acceptance/boot_div-dmg0.gb", RomJudge::Mooneye, 0, nullptr, kDmg0Only},
    {"mooneye-test-suite/acceptance/boot_div2-S.gb", RomJudge::Mooneye, 0, nullptr, kSgbOnly},
    {"mooneye-test-suite/acceptance/boot_hwio-S.gb", RomJudge::Mooneye, 0, nullptr, kSgbOnly},
    {"mooneye-test-suite/acceptance/boot_hwio-dmg0.gb", RomJudge::Mooneye, 0, nullptr, kDmg0Only},
    {"mooneye-test-suite/acceptance/boot_regs-dmg0.gb", RomJudge::Mooneye, 0, nullptr, kDmg0Only},
    {"mooneye-test-suite/acceptance/boot_regs-mgb.gb", RomJudge::Mooneye, 0, nullptr, kMgbOnly},
    {"mooneye-test-suite/acceptance/boot_regs-sgb.gb", RomJudge::Mooneye, 0, nullptr, kSgbOnly},
    {"mooneye-test-suite/acceptance/boot_regs-sgb2.gb", RomJudge::Mooneye, 0, nullptr, kSgbOnly},
};

// The CGB model: ROMs made for it alone, and those whose expectation on the
// CGB differs from the DMG's. ROMs whose header claims CGB support run in CGB
// mode, the others (DMG cartridges made for every model) in compatibility
// mode. Not on the CGB: the DMG sound and OAM-corruption singles, and the
// Mooneye ROMs whose names exclude it (-GS, -dmgABC, -dmgABCmgb).
const RomCase kCgbRoms[] = {
    // interrupt_time writes A000 although its header declares no RAM: judged
    // from the screen.
    {"blargg/interrupt_time/interrupt_time.gb", RomJudge::Screen, 10,
     "notes-c-sp/src/blargg-expected/interrupt_time/interrupt_time-cgb.png", nullptr},
    // The CGB has no OAM corruption: the combined ROM reports the failures
    // that the hardware shows, and its picture records them (taken with
    // another colour conversion: white is F8F8F8).
    {"blargg/oam_bug/oam_bug.gb", RomJudge::ScreenMapped, 40, "notes-c-sp/src/blargg-expected/oam_bug/oam_bug-cgb.png",
     nullptr},

    // Blargg CGB sound, new shell. The combined ROM repeats forever: its
    // result is read from A000 like the singles'.
    {"blargg/cgb_sound/cgb_sound.gb", RomJudge::BlarggRam, 45, nullptr, kSoundPart07Hang, "timed out"},
    {"blargg/cgb_sound/rom_singles/01-registers.gb", RomJudge::BlarggRam, 30, nullptr, kWaveRamCleared, "(result 4)"},
    {"blargg/cgb_sound/rom_singles/02-len ctr.gb", RomJudge::BlarggRam, 30, nullptr, nullptr},
    {"blargg/cgb_sound/rom_singles/03-trigger.gb", RomJudge::BlarggRam, 30, nullptr, kNoExtraLengthClock, "(result 3)"},
    {"blargg/cgb_sound/rom_singles/04-sweep.gb", RomJudge::BlarggRam, 30, nullptr, kSweepNeedsShift, "(result 3)"},
    {"blargg/cgb_sound/rom_singles/05-sweep details.gb", RomJudge::BlarggRam, 30, nullptr, kNegateExitAndShift,
     "(result 4)"},
    {"blargg/cgb_sound/rom_singles/06-overflow on trigger.gb", RomJudge::BlarggRam, 30, nullptr, nullptr},
    {"blargg/cgb_sound/rom_singles/07-len sweep period sync.gb", RomJudge::BlarggRam, 30, nullptr, kSweepShiftZero,
     "timed out"},
    {"blargg/cgb_sound/rom_singles/08-len ctr during power.gb", RomJudge::BlarggRam, 30, nullptr, nullptr},
    {"blargg/cgb_sound/rom_singles/09-wave read while on.gb", RomJudge::BlarggRam, 30, nullptr, kWaveTimerFromZero,
     "(result 1)"},
    {"blargg/cgb_sound/rom_singles/10-wave trigger while on.gb", RomJudge::BlarggRam, 30, nullptr, nullptr},
    {"blargg/cgb_sound/rom_singles/11-regs after power.gb", RomJudge::BlarggRam, 30, nullptr, nullptr},
    {"blargg/cgb_sound/rom_singles/12-wave.gb", RomJudge::BlarggRam, 30, nullptr, kCgbWaveWrite, "(result 6)"},

    // acid2: cgb-acid2 in CGB mode, dmg-acid2 in compatibility mode against
    // its CGB picture.
    {"cgb-acid2/cgb-acid2.gbc", RomJudge::Screen, 10, "cgb-acid2/img/reference.png", kLycAtScanEndCgb, "in 40 pixels"},
    {"dmg-acid2/dmg-acid2.gb", RomJudge::Screen, 10, "dmg-acid2/img/reference-cgb.png", kLycAtScanEndCgb,
     "in 32 pixels"},

    // Mooneye acceptance.
    {"mooneye-test-suite/acceptance/timer/rapid_toggle.gb", RomJudge::Mooneye, 120, nullptr, kCgbTacOffNoEdge,
     "failed"},
    {"mooneye-test-suite/acceptance/add_sp_e_timing.gb", RomJudge::Mooneye, 120, nullptr, kCgbOamOpenDuringDma,
     "failed"},
    {"mooneye-test-suite/acceptance/call_cc_timing.gb", RomJudge::Mooneye, 120, nullptr, kCgbOamOpenDuringDma,
     "failed"},
    {"mooneye-test-suite/acceptance/call_cc_timing2.gb", RomJudge::Mooneye, 120, nullptr, kCgbOamOpenDuringDma,
     "failed"},
    {"mooneye-test-suite/acceptance/call_timing.gb", RomJudge::Mooneye, 120, nullptr, kCgbOamOpenDuringDma,
     "failed"},
    {"mooneye-test-suite/acceptance/call_timing2.gb", RomJudge::Mooneye, 120, nullptr, kCgbOamOpenDuringDma,
     "failed"},
    {"mooneye-test-suite/acceptance/jp_cc_timing.gb", RomJudge::Mooneye, 120, nullptr, kCgbOamOpenDuringDma,
     "failed"},
    {"mooneye-test-suite/acceptance/jp_timing.gb", RomJudge::Mooneye, 120, nullptr, kCgbOamOpenDuringDma,
     "failed"},
    {"mooneye-test-suite/acceptance/ld_hl_sp_e_timing.gb", RomJudge::Mooneye, 120, nullptr, kCgbOamOpenDuringDma,
     "failed"},
    {"mooneye-test-suite/acceptance/oam_dma_restart.gb", RomJudge::Mooneye, 120, nullptr, kCgbOamOpenDuringDma,
     "failed"},
    {"mooneye-test-suite/acceptance/oam_dma_start.gb", RomJudge::Mooneye, 120, nullptr, kCgbOamOpenDuringDma,
     "failed"},
    {"mooneye-test-suite/acceptance/oam_dma_timing.gb", RomJudge::Mooneye, 120, nullptr, kCgbOamOpenDuringDma,
     "failed"},
    {"mooneye-test-suite/acceptance/push_timing.gb", RomJudge::Mooneye, 120, nullptr, kCgbOamOpenDuringDma,
     "failed"},
    {"mooneye-test-suite/acceptance/ret_cc_timing.gb", RomJudge::Mooneye, 120, nullptr, kCgbOamOpenDuringDma,
     "failed"},
    {"mooneye-test-suite/acceptance/ret_timing.gb", RomJudge::Mooneye, 120, nullptr, kCgbOamOpenDuringDma,
     "failed"},
    {"mooneye-test-suite/acceptance/reti_timing.gb", RomJudge::Mooneye, 120, nullptr, kCgbOamOpenDuringDma,
     "failed"},
    {"mooneye-test-suite/acceptance/rst_timing.gb", RomJudge::Mooneye, 120, nullptr, kCgbOamOpenDuringDma,
     "failed"},
};

// Turns a ROM path into a name that serves both as the GoogleTest parameter name, which may hold
// only letters, digits and underscores, and as the stem of the outcome file. For example
// "blargg/cpu_instrs/individual/03-op sp,hl.gb" becomes
// "blargg_cpu_instrs_individual_03_op_sp_hl". Two paths that differ only in replaced characters
// would get the same name, so paths within one suite must stay distinct after the replacement.
std::string case_name(const RomCase& rom) {
    std::string name;
    for (const char* p = rom.path; *p; ++p) {
        const char c = *p;
        // The explicit ranges do not depend on the locale, and bytes outside ASCII become
        // underscores as well.
        name.push_back((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ? c : '_');
    }
    // The dot is already an underscore at this point, so the ending to cut is "_gb". A .gbc file
    // keeps its ending: "cgb-acid2/cgb-acid2.gbc" becomes "cgb_acid2_cgb_acid2_gbc".
    if (name.size() > 3 && name.compare(name.size() - 3, 3, "_gb") == 0) name.resize(name.size() - 3);
    return name;
}

// Writes the outcome of one case as a single line of five tab-separated fields: ROM, machine,
// outcome, seconds, detail. rom_pass_table reads the fields in this order and compares the outcome
// texts literally, so the order and the wording must change in both places together.
void record_result(const RomCase& rom, RomModel model, const char* machine, const char* outcome,
                   const std::string& detail, double seconds) {
    // The model is part of the file name ("_cgb" is added for the CGB), so a ROM that runs on both
    // models keeps two outcomes. Truncating replaces the outcome of an earlier run instead of
    // adding a second line, which the table would not read.
    std::ofstream out(rom_result_file(case_name(rom), model), std::ios::trunc);
    // The detail can hold the serial text of a ROM with its line breaks. The table reads just the
    // first line of the file, so a break left in would cut off the rest of the detail.
    std::string flat = detail;
    for (char& c : flat)
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    out << rom.path << '\t' << machine << '\t' << outcome << '\t' << seconds << '\t' << flat << '\n';
}

// Runs one ROM on one model and checks it against its expectation.
void run_and_check(const RomCase& rom, RomModel model) {
    // A ROM or reference picture that cannot be read comes back as NotRun with the cause in the
    // detail. That is not a pass, so a case without an expected failure then fails instead of
    // being skipped.
    const RomResult result = run_rom_case(rom, GB_TESTROM_DIR, model);
    const bool passed = result.verdict == RomVerdict::Passed;
    // The same form that expected_outcome is matched against, for example "timed out: no verdict"
    // or "failed: serial 42 42 42 42 42 42". Because verdict and detail are joined, an entry can
    // pin either of them.
    const std::string outcome = std::string(rom_verdict_name(result.verdict)) + ": " + result.detail;
    // A non-null reason is what marks a case as an expected failure. Such a case succeeds when the
    // ROM does not pass and, if an expected text is given, when the outcome contains it.
    if (rom.expected_failure) {
        // With "(result 4)" expected, an outcome ending in " (result 4)" is as expected, while one
        // ending in " (result 2)" is not. A null expected_outcome accepts any outcome but a pass.
        const bool as_expected =
            !passed && (!rom.expected_outcome || outcome.find(rom.expected_outcome) != std::string::npos);
        // Recorded before the checks, so the table has a row whatever they find. It knows
        // "expected failure" alone of these three texts; the other two fall into its failed count,
        // in line with the checks below, which fail in the same two cases. The known reason comes
        // first in the detail, so it is what remains when the table shortens a long one.
        record_result(rom, model, result.machine,
                      passed ? "PASSED UNEXPECTEDLY" : as_expected ? "expected failure" : "failed otherwise",
                      std::string(rom.expected_failure) + " | " + outcome, result.emulated_seconds);
        // A pass is an error here on purpose: it forces the entry to be updated, after which the
        // ROM is guarded as one that must pass.
        EXPECT_FALSE(passed) << rom.path << " now passes on the " << result.machine
                             << "; take it off the expected failures (" << rom.expected_failure << ")";
        // An unexpected pass is let through because the check above has already reported it. When
        // expected_outcome is null this condition always holds, so the message with the null
        // pointer is never built.
        EXPECT_TRUE(passed || as_expected) << rom.path << " on the " << result.machine << ": expected \""
                                           << rom.expected_outcome << "\" in the outcome, got: " << outcome;
        // Without this return the case would go on to the check for ROMs that must pass and fail
        // there, and its record would be overwritten.
        return;
    }
    // For a ROM that must pass, the plain verdict name is the outcome. "failed", "timed out" and
    // "not run" are all counted as failed by the table.
    record_result(rom, model, result.machine, passed ? "passed" : rom_verdict_name(result.verdict), result.detail,
                  result.emulated_seconds);
    EXPECT_TRUE(passed) << rom.path << " on the " << result.machine << ": " << outcome << " after "
                        << result.emulated_seconds << " emulated s";
}

// The ROMs that run on a model: those made for every model and its own.
template <size_t N>
std::vector<RomCase> on_model(const RomCase (&own)[N]) {
    // Copies are cheap and stay valid: a RomCase holds pointers to string literals, which live as
    // long as the program.
    std::vector<RomCase> cases(std::begin(kEveryModelRoms), std::end(kEveryModelRoms));
    // A ROM must not stand both in kEveryModelRoms and in the model's own list. Both entries would
    // get the same parameter name, and GoogleTest rejects duplicate names within one
    // instantiation.
    cases.insert(cases.end(), std::begin(own), std::end(own));
    return cases;
}

// Names each case by its ROM instead of by its index, so "blargg/halt_bug.gb" on the DMG can be
// selected as Dmg/RomSuite.RunsToItsExpectedOutcome/blargg_halt_bug, and inserting a ROM into a
// list does not rename the others.
std::string param_name(const ::testing::TestParamInfo<RomCase>& info) { return case_name(info.param); }

// The fixture holds no state, since run_rom_case creates and destroys a machine per call. It
// exists to bind a ROM list to a model: an instantiation applies to every TEST_P of its fixture,
// so a single fixture for both models would run both lists on both.
class RomSuite : public ::testing::TestWithParam<RomCase> {};

// The model is fixed in the test body and not carried in RomCase, which lets the entries of
// kEveryModelRoms be used unchanged by both suites.
TEST_P(RomSuite, RunsToItsExpectedOutcome) { run_and_check(GetParam(), RomModel::Dmg); }

INSTANTIATE_TEST_SUITE_P(Dmg, RomSuite, ::testing::ValuesIn(on_model(kRoms)), param_name);

class CgbRomSuite : public ::testing::TestWithParam<RomCase> {};

// Cgb covers two modes. Bit 7 of header byte 0x143 decides in rom_set_model whether the ROM runs
// as "CGB" or as "CGB compat", and that text is what the messages and the outcome file show.
TEST_P(CgbRomSuite, RunsToItsExpectedOutcome) { run_and_check(GetParam(), RomModel::Cgb); }

INSTANTIATE_TEST_SUITE_P(Cgb, CgbRomSuite, ::testing::ValuesIn(on_model(kCgbRoms)), param_name);

// Keeps the ROMs without a fitting model apart from the two running suites, so that they show up
// as skipped tests and in the table without being loaded.
class OtherModelRoms : public ::testing::TestWithParam<RomCase> {};

TEST_P(OtherModelRoms, AreSkipped) {
    const RomCase& rom = GetParam();
    // Must come before GTEST_SKIP, which returns from the test body. The machine "none" is the key
    // by which the table prints a plain skipped count instead of passes and failures. Passing Dmg
    // merely selects the file name without a suffix, so a ROM listed here must not be in the DMG
    // suite too, or the two would write the same file.
    record_result(rom, RomModel::Dmg, "none", "skipped", rom.expected_failure, 0);
    GTEST_SKIP() << rom.expected_failure;
}

// The list is passed as it is, without on_model: adding the shared ROMs would skip them here and
// write over their DMG outcome files.
INSTANTIATE_TEST_SUITE_P(NoModel, OtherModelRoms, ::testing::ValuesIn(kOtherModelRoms), param_name);

}  // namespace

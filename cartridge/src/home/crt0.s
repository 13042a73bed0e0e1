; Mossvale start-up code: restart and interrupt vectors, the entry point, the
; room for the cartridge header (tools/cartridge_image fills it in), clearing
; memory, the OAM-DMA routine in high RAM, the interrupt handlers and the
; trampoline that calls code in the switchable ROM banks.

	.module crt0
	.include "hram.inc"

	.globl _main
	.globl _vblank_handler
	.globl _timer_handler
	.globl s__INITIALIZER, l__INITIALIZER, s__INITIALIZED

; ---------------------------------------------------------------------------
; Vectors and header (bank 0, fixed addresses)
; ---------------------------------------------------------------------------

	.area _HEADER (ABS)

	; Every restart vector is unused: landing on one (an RST 38 from a
	; stray 0xFF byte, say) stops the program where a debugger can see it.
	.org 0x0000
	jp _crash
	.org 0x0008
	jp _crash
	.org 0x0010
	jp _crash
	.org 0x0018
	jp _crash
	.org 0x0020
	jp _crash
	.org 0x0028
	jp _crash
	.org 0x0030
	jp _crash
	.org 0x0038
	jp _crash

	.org 0x0040                 ; VBlank
	jp isr_vblank
	.org 0x0048                 ; LCD STAT (LY=LYC)
	jp isr_stat
	.org 0x0050                 ; timer
	jp isr_timer
	.org 0x0058                 ; serial (unused)
	reti
	.org 0x0060                 ; joypad
	jp isr_joypad

	.org 0x0100                 ; entry point; 0104-014F is the header
	nop
	jp start

; ---------------------------------------------------------------------------
; Start-up
; ---------------------------------------------------------------------------

	.area _CODE

; Function start
start:
	di
	ld sp, #0xE000

	; The screen is on after power-up; it may only be switched off in
	; VBlank.
	xor a
	ldh (0xFF), a               ; IE: nothing yet
1$:	ldh a, (0x44)               ; LY
	cp #144
	jr c, 1$
	xor a
	ldh (0x40), a               ; LCDC: off

	; Clear work RAM C000-DFFF (the stack is still empty).
	ld hl, #0xC000
	ld bc, #0x2000
2$:	xor a
	ld (hl+), a
	dec bc
	ld a, b
	or c
	jr nz, 2$

	; Clear high RAM FF80-FFFE.
	ld hl, #0xFF80
	ld c, #0x7F
	xor a
3$:	ld (hl+), a
	dec c
	jr nz, 3$

	; Initialised variables: copy their start values from ROM.
	ld de, #s__INITIALIZER
	ld hl, #s__INITIALIZED
	ld bc, #l__INITIALIZER
4$:	ld a, b
	or c
	jr z, 5$
	ld a, (de)
	inc de
	ld (hl+), a
	dec bc
	jr 4$
5$:
	; The OAM-DMA routine runs from high RAM: while a transfer runs the
	; CPU can reach nothing else.
	ld hl, #0xFF80
	ld de, #oam_dma_routine
	ld c, #8
6$:	ld a, (de)
	inc de
	ld (hl+), a
	dec c
	jr nz, 6$

	; Bank 1 in the switchable window to begin with.
	ld a, #1
	ldh (HRAM_CUR_BANK), a
	ld (MBC2_ROM_BANK), a

	call gsinit
	call _main
	; main does not return; stop if it ever does.
	jp _crash

; The OAM-DMA start-and-wait routine, copied to FF80: it starts the transfer
; from page A and waits the 160 microseconds it takes.
oam_dma_routine:
	ldh (0x46), a
	ld a, #0x28
7$:	dec a
	jr nz, 7$
	ret

; Function crash
; A fault the program cannot recover from: silence, and stop for good.
_crash::
	di
	xor a
	ldh (0xFF), a               ; IE
	ldh (0x26), a               ; NR52: sound off
8$:	halt
	jr 8$

; ---------------------------------------------------------------------------
; Interrupt handlers
; ---------------------------------------------------------------------------

; Function isr_vblank
isr_vblank:
	push af
	push bc
	push de
	push hl
	call _vblank_handler
	ld a, #1
	ldh (HRAM_VBLANK_FLAG), a
	pop hl
	pop de
	pop bc
	pop af
	reti

; Function isr_stat
; LY=LYC. In the status-bar mode it switches objects off from the line after
; HRAM_SPLIT_LINE, so no object is drawn over the bar; the VBlank handler
; switches them on again. In the ripple mode it sways the background line by
; line: in the HBlank of each line it sets SCX for the next one and moves LYC
; on, up to HRAM_RIPPLE_BOTTOM.
isr_stat:
	push af
	ldh a, (HRAM_STAT_MODE)
	cp #STAT_MODE_SPLIT
	jr z, stat_split
	cp #STAT_MODE_RIPPLE
	jr z, stat_ripple
	pop af
	reti

stat_split:
9$:	ldh a, (0x41)               ; wait for HBlank
	and #3
	jr nz, 9$
	ldh a, (0x40)
	and #0xFD                   ; objects off
	ldh (0x40), a
	pop af
	reti

stat_ripple:
	push hl
10$:	ldh a, (0x41)              ; wait for HBlank
	and #3
	jr nz, 10$
	ldh a, (0x44)               ; LY
	ld l, a
	ldh a, (HRAM_RIPPLE_PHASE)
	add a, l
	and #0x1F
	add a, #<ripple_wave
	ld l, a
	ld a, #>ripple_wave
	adc a, #0
	ld h, a
	ldh a, (HRAM_RIPPLE_BASE)
	add a, (hl)
	ldh (0x43), a               ; SCX of the next line
	ldh a, (0x45)               ; LYC
	inc a
	ld l, a
	ldh a, (HRAM_RIPPLE_BOTTOM)
	cp l
	jr nc, 11$
	ldh a, (HRAM_RIPPLE_TOP)    ; last line done: start over next frame
	ld l, a
11$:	ld a, l
	ldh (0x45), a
	pop hl
	pop af
	reti

; One period of the sway, in pixels (two's complement).
ripple_wave:
	.db 0, 0, 1, 1, 1, 2, 2, 2, 2, 2, 2, 1, 1, 1, 0, 0
	.db 0, 0, -1, -1, -1, -2, -2, -2, -2, -2, -2, -1, -1, -1, 0, 0

; Function isr_timer
; Music and sound effects. The handler maps the banks that hold the sound
; data, so it restores the bank the interrupted code had. Interrupts are on
; again while it runs, so the LY=LYC effects keep their timing.
isr_timer:
	push af
	push bc
	push de
	push hl
	ldh a, (HRAM_CUR_BANK)
	push af
	ei
	call _timer_handler
	di
	pop af
	ldh (HRAM_CUR_BANK), a
	ld (MBC2_ROM_BANK), a
	pop hl
	pop de
	pop bc
	pop af
	reti

; Function isr_joypad
isr_joypad:
	push af
	ldh a, (HRAM_JOYPAD_EVENTS)
	inc a
	ldh (HRAM_JOYPAD_EVENTS), a
	pop af
	reti

; ---------------------------------------------------------------------------
; Calls into the switchable banks
; ---------------------------------------------------------------------------

; Function far_call
; void far_call(uint8_t bank, void (*routine)(void))
; Calls a routine in ROM bank A (address in DE) and maps the caller's bank
; again afterwards. A and BC, the routine's results, come back unchanged.
; Only code in bank 0 switches banks: banked code reaches other banks
; through here.
_far_call::
	ld h, a
	ldh a, (HRAM_CUR_BANK)
	push af
	ld a, h
	ldh (HRAM_CUR_BANK), a
	ld (MBC2_ROM_BANK), a
	ld h, d
	ld l, e
	call call_hl
	pop de                      ; D = the caller's bank
	jr map_bank_d

; Function far_call_arg
; void far_call_arg(uint8_t bank, void (*routine)(uint8_t), uint8_t arg)
; As far_call, handing the routine one byte (in A). The argument comes on the
; stack, which this routine clears.
_far_call_arg::
	ld h, a
	ldh a, (HRAM_CUR_BANK)
	ld b, a                     ; B = the caller's bank
	ld a, h
	ldh (HRAM_CUR_BANK), a
	ld (MBC2_ROM_BANK), a
	ldhl sp, #2
	ld a, (hl)                  ; the argument
	push bc
	ld h, d
	ld l, e
	call call_hl
	pop de                      ; D = the caller's bank
	call map_bank_d
	pop hl                      ; return address
	inc sp                      ; drop the argument
	jp (hl)

call_hl:
	jp (hl)

; Maps bank D again without touching A and BC (a routine's results).
map_bank_d:
	ld hl, #0xFF00 + HRAM_CUR_BANK
	ld (hl), d
	ld hl, #MBC2_ROM_BANK
	ld (hl), d
	ret

; ---------------------------------------------------------------------------
; Area order: everything in bank 0 follows _CODE (from 0150); variables
; from C200.
; ---------------------------------------------------------------------------

	.area _HOME
	.area _INITIALIZER
	.area _GSINIT
gsinit:
	.area _GSFINAL
	ret
	.area _DATA
	.area _INITIALIZED
	.area _BSS
	.area _HEAP

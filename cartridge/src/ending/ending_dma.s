; The ending's own copy to OAM. Unlike the VBlank handler, which calls the
; whole routine in high RAM (FF80), this starts the transfer itself and then
; calls FF81 only to wait: entered there, the routine's bytes read as
; LD B,(HL); LD A,0x28; DEC A; JR NZ; RET, so B is lost and (HL) is read
; while the transfer runs; HL points into high RAM.
;
; The transfer copies from video RAM (a page of the window map the window
; never shows), not from work RAM: while it runs, the CPU is then cut off
; from video RAM only, so the CALL after the start still reads its operand
; from ROM and pushes to the stack in work RAM as usual.

	.module ending_dma
	.include "hram.inc"

ENDING_OAM_PAGE = 0x9F          ; 9F00-9F9F: rows 24-28 of the window map

	.area _CODE_12

; Function ending_oam_dma
; void ending_oam_dma(uint8_t page, uint8_t count): A = page of the shadow
; object table in work RAM, E = bytes of it in use. In VBlank: copies them
; to 9F00, then copies 9F00-9F9F to OAM. When VBlank has too little time
; left (an interrupt handler ran first), the objects stay as they are until
; the next frame.
_ending_oam_dma::
	ld b, a
	ldh a, (0x44)               ; LY
	cp #144
	ret c
	cp #151
	ret nc
	ld a, b
	ld h, a
	ld l, #0
	ld a, e
	or a
	jr z, 2$
	ld c, a
	ld de, #ENDING_OAM_PAGE * 256
1$:	ld a, (hl+)
	ld (de), a
	inc e
	dec c
	jr nz, 1$
2$:	di
	ld hl, #0xFF80
	ld a, #ENDING_OAM_PAGE
	ldh (0x46), a
	call 0xFF81
	ei
	ret

; The ending's own copy to OAM. Unlike the VBlank handler, which calls the
; whole routine in high RAM (FF80), this starts the transfer itself and then
; calls FF81 only to wait: entered there, the routine's bytes read as
; LD B,(HL); LD A,0x28; DEC A; JR NZ; RET, so B is lost and (HL) is read
; while the transfer runs. HL points into high RAM, the one memory the
; transfer leaves free, and so does the stack for the call: interrupts are
; off and SP moves to the top of high RAM until the copy is done.

	.module ending_dma
	.include "hram.inc"

	.area _DATA
dma_saved_sp:
	.ds 2

	.area _CODE_12

; Function ending_oam_dma
; void ending_oam_dma(uint8_t page): copies shadow table page A to OAM.
_ending_oam_dma::
	di
	ld (dma_saved_sp), sp
	ld sp, #HRAM_DMA_STACK_TOP
	ld hl, #0xFF80
	ldh (0x46), a
	call 0xFF81
	ld hl, #dma_saved_sp
	ld a, (hl+)
	ld h, (hl)
	ld l, a
	ld sp, hl
	ei
	ret

; Bank-0 routines that must be quick: copies out of the switchable banks and
; the video-RAM writes of the VBlank handler.

	.module home
	.include "hram.inc"

	.globl _vq_col_count, _vq_col_addr, _vq_col_tiles
	.globl _vq_row_count, _vq_row_addr, _vq_row_tiles
	.globl _vq_tile_dst, _vq_tile_pixels
	.globl _hud_rows

	.area _CODE

; Function bank_copy
; void bank_copy(void* dst, uint8_t bank, const void* src, uint16_t len)
; DE = dst, A = bank, src and len on the stack (cleared here).
_bank_copy::
	ld b, a
	ldh a, (HRAM_CUR_BANK)
	push af                     ; the caller's bank
	ld a, b
	ldh (HRAM_CUR_BANK), a
	ld (MBC2_ROM_BANK), a
	ldhl sp, #4
	ld a, (hl+)
	ld c, a
	ld a, (hl+)
	ld b, a                     ; BC = src
	ld a, (hl+)
	ld h, (hl)
	ld l, a                     ; HL = len
	call copy_len_hl
	pop af
	ldh (HRAM_CUR_BANK), a
	ld (MBC2_ROM_BANK), a
	pop hl                      ; return address
	add sp, #4                  ; drop src and len
	jp (hl)

; Copies HL bytes from BC to DE.
copy_len_hl:
	push hl
	ld h, b
	ld l, c                     ; HL = the source
	pop bc                      ; BC = the length
; Copies BC bytes from HL to DE.
copy_bytes:
	inc b
	inc c
	jr 2$
1$:	ld a, (hl+)
	ld (de), a
	inc de
2$:	dec c
	jr nz, 1$
	dec b
	jr nz, 1$
	ret

; Function bank_read
; uint8_t bank_read(uint8_t bank, const uint8_t* src): A = bank, DE = src.
_bank_read::
	ld b, a
	ldh a, (HRAM_CUR_BANK)
	ld c, a
	ld a, b
	ldh (HRAM_CUR_BANK), a
	ld (MBC2_ROM_BANK), a
	ld a, (de)
	ld b, a
	ld a, c
	ldh (HRAM_CUR_BANK), a
	ld (MBC2_ROM_BANK), a
	ld a, b
	ret

; Function vram_copy
; void vram_copy(uint8_t* dst, const uint8_t* src, uint16_t len)
; DE = dst, BC = src, len on the stack (cleared here). Screen off.
_vram_copy::
	ldhl sp, #2
	ld a, (hl+)
	ld h, (hl)
	ld l, a                     ; HL = len
	call copy_len_hl
	pop hl
	add sp, #2
	jp (hl)

; Function vram_fill
; void vram_fill(uint8_t* dst, uint8_t value, uint16_t len)
; DE = dst, A = value, len on the stack (cleared here). Screen off.
_vram_fill::
	ld h, d
	ld l, e                     ; HL = dst
	ld e, a                     ; E = value
	push hl
	ldhl sp, #4
	ld a, (hl+)
	ld c, a
	ld b, (hl)                  ; BC = len
	pop hl
	inc b
	inc c
	jr 2$
1$:	ld a, e
	ld (hl+), a
2$:	dec c
	jr nz, 1$
	dec b
	jr nz, 1$
	pop hl
	add sp, #2
	jp (hl)

; Function oam_dma_page
; void oam_dma_page(uint8_t page): copies page A (a shadow object table) to
; OAM with the routine in high RAM. Interrupts must be off (VBlank handler).
_oam_dma_page::
	call 0xFF80
	ret

; Function flush_column
; Writes the queued map column: vq_col_count tiles from vq_col_addr down,
; wrapping from the bottom of the 32 x 32 map to its top. The part before
; the wrap and the part after it are each one tight loop.
_flush_column::
	ld a, (_vq_col_count)
	or a
	ret z
	ld hl, #_vq_col_addr
	ld a, (hl+)
	ld h, (hl)
	ld l, a                     ; HL = first tile's address
	ld a, l                     ; map row = (H & 3) * 8 + L / 32
	swap a
	rrca
	and #7
	ld c, a
	ld a, h
	and #3
	add a, a
	add a, a
	add a, a
	or a, c
	ld c, a
	ld a, #32
	sub a, c                    ; rows before the wrap
	ld c, a
	ld a, (_vq_col_count)
	cp c
	jr nc, 1$
	ld c, a                     ; C = tiles before the wrap
1$:	sub a, c
	push af                     ; A = tiles after the wrap
	ld de, #_vq_col_tiles
	call column_run
	pop af
	or a
	jr z, 3$
	ld c, a
	ld a, h
	sub a, #4                   ; back to the top of the map
	ld h, a
	call column_run
3$:	xor a
	ld (_vq_col_count), a
	ret

; C tiles from DE down the map from HL (no wrap inside).
column_run:
	push bc
	ld b, c
	ld c, #32
2$:	ld a, (de)
	inc de
	ld (hl), a
	ld a, l
	add a, c
	ld l, a
	jr nc, 4$
	inc h
4$:	dec b
	jr nz, 2$
	pop bc
	ret

; Function flush_row
; Writes the queued map row: vq_row_count tiles from vq_row_addr right,
; wrapping from column 31 to column 0 of the same row; each part one tight
; loop.
_flush_row::
	ld a, (_vq_row_count)
	or a
	ret z
	ld b, a                     ; B = tiles
	ld hl, #_vq_row_addr
	ld a, (hl+)
	ld h, (hl)
	ld l, a
	ld a, l
	and #0x1F
	ld c, a
	ld a, #32
	sub a, c                    ; columns before the wrap
	cp b
	jr c, 1$
	ld a, b
1$:	ld c, a                     ; C = tiles before the wrap
	ld a, b
	sub a, c
	ld b, a                     ; B = tiles after it
	ld de, #_vq_row_tiles
2$:	ld a, (de)
	inc de
	ld (hl+), a
	dec c
	jr nz, 2$
	ld a, b
	or a
	jr z, 4$
	ld a, l
	sub a, #32                  ; back to column 0 of the row
	ld l, a
	jr nc, 3$
	dec h
3$:	ld a, (de)
	inc de
	ld (hl+), a
	dec b
	jr nz, 3$
4$:	xor a
	ld (_vq_row_count), a
	ret

; Function flush_tile
; Writes the queued 16 bytes of tile pixels, if any.
_flush_tile::
	ld hl, #_vq_tile_dst
	ld a, (hl+)
	ld d, (hl)
	ld e, a
	or d
	ret z
	xor a
	ld (hl-), a
	ld (hl), a                  ; taken
	ld hl, #_vq_tile_pixels
	ld c, #16
1$:	ld a, (hl+)
	ld (de), a
	inc de
	dec c
	jr nz, 1$
	ret

; Function flush_hud_row
; void flush_hud_row(uint8_t row): copies status-bar row A (0 or 1) from
; hud_rows to the window map.
_flush_hud_row::
	ld hl, #_hud_rows
	ld de, #0x9C00
	or a
	jr z, 1$
	ld hl, #_hud_rows + 20
	ld de, #0x9C20
1$:	ld c, #20
2$:	ld a, (hl+)
	ld (de), a
	inc de
	dec c
	jr nz, 2$
	ret

; Function flush_pairs
; Writes the queued single tiles: vq_pair_count (address, tile) pairs.
	.globl _vq_pair_count, _vq_pair_addr, _vq_pair_tile
_flush_pairs::
	ld a, (_vq_pair_count)
	or a
	ret z
	ld c, a
	ld hl, #_vq_pair_addr
	ld de, #_vq_pair_tile
1$:	ld a, (hl+)
	ld b, a
	ld a, (hl+)
	push hl
	ld h, a
	ld l, b                     ; HL = address
	ld a, (de)
	inc de
	ld (hl), a
	pop hl
	dec c
	jr nz, 1$
	xor a
	ld (_vq_pair_count), a
	ret

; Function class_at
; uint8_t class_at(uint16_t x, uint16_t y): DE = x, BC = y; A = the collision
; class of the metatile under that world pixel, CLASS_SOLID (1) outside the
; map. Areas are at most 64 metatiles wide and 32 tall (x below 1024, y below
; 512).
	.globl _world_w, _world_h, _map_row, _meta_class, _meta_tiles
_class_at::
	ld hl, #_world_w
	ld a, e
	sub a, (hl)
	inc hl
	ld a, d
	sbc a, (hl)
	jr nc, 3$
	ld hl, #_world_h
	ld a, c
	sub a, (hl)
	inc hl
	ld a, b
	sbc a, (hl)
	jr nc, 3$
	ld a, c                     ; row = y >> 4 = B * 16 + C >> 4
	and #0xF0
	or a, b
	swap a
	add a, a
	ld l, a
	ld h, #0
	ld bc, #_map_row
	add hl, bc
	ld a, (hl+)
	ld h, (hl)
	ld l, a                     ; HL = start of the row
	ld a, e                     ; column = x >> 4 = D * 16 + E >> 4
	and #0xF0
	or a, d
	swap a
	add a, l
	ld l, a
	jr nc, 1$
	inc h
1$:	ld a, (hl)                  ; the metatile
	ld hl, #_meta_class
	add a, l
	ld l, a
	jr nc, 2$
	inc h
2$:	ld a, (hl)
	ret
3$:	ld a, #1
	ret

; Function tile_at
; uint8_t tile_at(uint8_t c, uint8_t r): A = tile column, E = tile row; A =
; the background tile there.
_tile_at::
	ld c, a
	ld b, e
	ld a, e
	and #0x3E                   ; (r >> 1) * 2: the row pointer's offset
	ld l, a
	ld h, #0
	ld de, #_map_row
	add hl, de
	ld a, (hl+)
	ld h, (hl)
	ld l, a
	ld a, c
	srl a                       ; c >> 1
	add a, l
	ld l, a
	jr nc, 1$
	inc h
1$:	ld a, (hl)                  ; metatile m
	add a, a
	add a, a                    ; its four tiles from m * 4
	bit 0, b
	jr z, 2$
	add a, #2                   ; bottom half
2$:	bit 0, c
	jr z, 3$
	inc a                       ; right half
3$:	ld hl, #_meta_tiles
	add a, l
	ld l, a
	jr nc, 4$
	inc h
4$:	ld a, (hl)
	ret

! unsigned int start(void)
! The program's entry: fills a 256-byte buffer with 0x5A, 0x5B, ... and returns
! the sum of its bytes (0x7F80, since the 256 bytes take every value once).
        .section .text.start,"ax"
        .align  2
        .global _start
_start:
        sts.l   pr,@-r15        ! jsr overwrites pr
        mov.l   .Lbuffer,r4
        mov.l   .Lsize,r5
        mov.l   .Lfill,r0
        jsr     @r0
        mov     #0x5A,r6        ! delay slot: the seed
        mov.l   .Lbuffer,r4
        mov.l   .Lsize,r5
        mov.l   .Lsum,r0
        jsr     @r0
        nop
        lds.l   @r15+,pr
        rts
        nop

        .align  2
.Lbuffer:
        .long   _pattern_buffer
.Lsize:
        .long   256
.Lfill:
        .long   _fill_pattern
.Lsum:
        .long   _sum_bytes

        .section .bss
        .align  2
_pattern_buffer:
        .space  256

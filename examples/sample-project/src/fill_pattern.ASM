! void fill_pattern(unsigned char *buffer, unsigned int size, unsigned char seed)
! buffer[i] := seed + i (modulo 256), so a dump of the buffer is easy to recognise.
        .text
        .align  2
        .global _fill_pattern
_fill_pattern:
        tst     r5,r5
        bt      .Ldone
.Lloop:
        mov.b   r6,@r4
        add     #1,r4
        dt      r5
        bf/s    .Lloop
        add     #1,r6           ! delay slot: runs on both paths
.Ldone:
        rts
        nop

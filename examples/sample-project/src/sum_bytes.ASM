! unsigned int sum_bytes(const unsigned char *buffer, unsigned int size)
! Returns the sum of the bytes, each taken as unsigned.
        .text
        .align  2
        .global _sum_bytes
_sum_bytes:
        tst     r5,r5
        bt/s    .Ldone
        mov     #0,r0           ! delay slot: the sum starts at 0 on both paths
.Lloop:
        mov.b   @r4+,r1
        extu.b  r1,r1           ! mov.b sign-extends
        dt      r5
        bf/s    .Lloop
        add     r1,r0
.Ldone:
        rts
        nop

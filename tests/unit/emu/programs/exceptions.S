@ Exception entry, return and tail-chaining, and PRIMASK, on device lines 0-2.
@ Results in SRAM at 0x20200000 (see exceptions_test.cpp).
    .include "vectors.inc"

    .equ RES, 0x20200000
    .equ ISER, 0xE000E100
    .equ ISPR, 0xE000E200

    vectors irq0=irq0, irq1=irq1, irq2=irq2

    .global reset
    .type reset, %function
    .thumb_func
reset:
    sub sp, #4                  @ SP = 4 mod 8: the frame needs the alignment word
    ldr r0, =ISER
    movs r1, #7
    str r1, [r0]
    ldr r6, =ISPR
    movs r0, #0x11
    movs r1, #0x22
    movs r2, #0x33
    movs r3, #0x44
    ldr r4, =0x12121212
    mov r12, r4
    movs r7, #1
    movs r4, #0
    subs r4, r4, #1             @ N set, Z clear, C clear
    .global pend0
    .type pend0, %function
pend0:
    str r7, [r6]                @ pend line 0: taken right after this store
    .global after0
    .type after0, %function
after0:
    mrs r5, apsr
    ldr r7, =RES + 0x80
    str r0, [r7, #0]
    str r1, [r7, #4]
    str r2, [r7, #8]
    str r3, [r7, #12]
    mov r4, r12
    str r4, [r7, #16]
    str r5, [r7, #20]
    mov r4, sp
    str r4, [r7, #24]
    @ PRIMASK: a line pended while masked waits for cpsie.
    cpsid i
    movs r4, #4
    str r4, [r6]                @ pend line 2
    nop
    ldr r4, =RES + 0x40
    ldr r5, [r4]
    str r5, [r7, #28]           @ log length while masked
    cpsie i
    .global unmasked
    .type unmasked, %function
unmasked:
    ldr r5, [r4]
    str r5, [r7, #32]           @ log length right after cpsie
    .global done
    .type done, %function
done:
    b done
    .ltorg

    @ Line 0: records SP, the frame and LR, then pends lines 2 and 1 for the tail-chain.
    .thumb_func
irq0:
    ldr r0, =RES
    mov r1, sp
    str r1, [r0]
    movs r2, #0
1:  ldr r3, [r1, r2]
    adds r2, r2, #4
    str r3, [r0, r2]
    cmp r2, #32
    bne 1b
    mov r3, lr
    str r3, [r0, #36]
    ldr r1, =ISPR
    movs r2, #6
    str r2, [r1]
    movs r0, #0                 @ clobbered: unstacking must restore r0-r3
    movs r1, #0
    bx lr

    @ Lines 1 and 2 append their number and LR to the log at RES + 0x40.
    .thumb_func
irq1:
    movs r0, #1
    b log
    .thumb_func
irq2:
    movs r0, #2
log:
    ldr r1, =RES + 0x40
    ldr r2, [r1]
    adds r2, r2, #1
    str r2, [r1]
    lsls r3, r2, #3
    adds r3, r1, r3
    str r0, [r3]
    mov r0, lr
    str r0, [r3, #4]
    bx lr
    .ltorg

@ SysTick: reload 999 (a period of 1000 cycles), cleared, enabled with its interrupt; the
@ handler counts its entries and keeps the value of CVR it reads first. The foreground spins.
    .include "vectors.inc"

    .equ RES, 0x20200000

    vectors systick=systick

    .global reset
    .type reset, %function
    .thumb_func
reset:
    ldr r0, =0xE000E010
    ldr r1, =999
    str r1, [r0, #4]            @ RVR
    str r1, [r0, #8]            @ CVR: any write clears it
    movs r1, #7
    str r1, [r0]                @ CSR: enable, interrupt, processor clock
    .global spin
    .type spin, %function
spin:
    b spin

    .global systick
    .type systick, %function
    .thumb_func
systick:
    ldr r0, =0xE000E010
    ldr r1, [r0, #8]            @ CVR, a few cycles after the wrap
    ldr r2, =RES
    ldr r3, [r2]
    adds r3, r3, #1
    str r3, [r2]                @ entries
    str r1, [r2, #4]            @ the CVR it read
    ldr r1, [r0]                @ CSR: COUNTFLAG set, cleared by this read
    str r1, [r2, #8]
    ldr r1, [r0]
    str r1, [r2, #12]           @ CSR again: COUNTFLAG clear
    bx lr

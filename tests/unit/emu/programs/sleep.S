@ wfi: the core sleeps until a line is pending, runs its handler, and goes on after the wfi.
    .include "vectors.inc"

    .equ RES, 0x20200000

    vectors irq0=irq0

    .global reset
    .type reset, %function
    .thumb_func
reset:
    ldr r0, =0xE000E100         @ ISER: line 0 on
    movs r1, #1
    str r1, [r0]
    ldr r2, =RES
    str r1, [r2]                @ marker 1: about to sleep
    wfi
    movs r1, #2
    str r1, [r2]                @ marker 2: woken
    .global done
    .type done, %function
done:
    b done

    .thumb_func
irq0:
    ldr r0, =RES
    ldr r1, [r0, #4]
    adds r1, r1, #1
    str r1, [r0, #4]            @ the handler's count
    bx lr
    .ltorg

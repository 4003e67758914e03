@ A straight run of instructions of known Cortex-M0+ cost, from reset to `done`.
    .include "vectors.inc"

    vectors

    .global reset
    .type reset, %function
    .thumb_func
reset:
    movs r0, #1                 @ 1
    adds r0, r0, #1             @ 1
    lsls r0, r0, #2             @ 1
    muls r0, r0, r0             @ 1
    ldr r1, =0x20200000         @ 2, a data load from flash
    str r0, [r1]                @ 2
    ldr r2, [r1]                @ 2
    ldrb r2, [r1, #1]           @ 2
    push {r4, r5, r6}           @ 1 + 3
    pop {r4, r5, r6}            @ 1 + 3
    ldr r3, =table              @ 2, flash
    ldm r3!, {r4, r5}           @ 1 + 2, two data loads from flash
    cmp r0, #0                  @ 1
    beq hang                    @ 1: not taken
    b 1f                        @ 2, a branch target
1:  bl leaf                     @ 3, a branch target
    mrs r4, primask             @ 3
    msr primask, r4             @ 3
    dsb                         @ 3
    movs r0, #0                 @ 1
    cmp r0, #0                  @ 1
    beq 2f                      @ 2: taken, a branch target
    nop
2:  push {lr}                   @ 1 + 1
    bl popper                   @ 3, a branch target
    ldr r0, =3f + 1             @ 2, flash
    mov pc, r0                  @ 2, a branch target
3:  nop                         @ 1
    .global done
    .type done, %function
done:
    b done

    .thumb_func
leaf:
    bx lr                       @ 2, a branch target (the return)
    .thumb_func
popper:
    push {r4, lr}               @ 1 + 2
    pop {r4, pc}                @ 3 + 2, a branch target
    .ltorg
    .align 2
table:
    .word 1, 2

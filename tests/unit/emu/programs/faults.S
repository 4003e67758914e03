@ Bad accesses and undefined instructions: the case number is written to SRAM at 0x20200100
@ by the test before the run. HardFault records the stacked PC; in case 7 it faults itself.
    .include "vectors.inc"

    .equ CASE, 0x20200100
    .equ OUT, 0x20200000

    vectors hardfault=hardfault

    .global reset
    .type reset, %function
    .thumb_func
reset:
    ldr r0, =CASE
    ldr r0, [r0]
    lsls r0, r0, #2
    adr r1, cases
    ldr r1, [r1, r0]
    bx r1
    .align 2
cases:
    .word hang, flash_write + 1, unmapped_read + 1, unaligned_load + 1, undefined + 1, periph_byte + 1
    .word periph_hole + 1, flash_write + 1

    .global flash_write
    .type flash_write, %function
    .thumb_func
flash_write:
    movs r1, #0
    str r1, [r1]
    b hang

    .global unmapped_read
    .type unmapped_read, %function
    .thumb_func
unmapped_read:
    ldr r1, =0x30000000
    ldr r2, [r1]
    b hang

    .global unaligned_load
    .type unaligned_load, %function
    .thumb_func
unaligned_load:
    ldr r1, =0x20200002
    ldr r2, [r1]
    b hang

    .global undefined
    .type undefined, %function
    .thumb_func
undefined:
    udf #0
    b hang

    .global periph_byte
    .type periph_byte, %function
    .thumb_func
periph_byte:
    ldr r1, =0x400A1280         @ a GPIO register: the model takes words only
    movs r2, #1
    strb r2, [r1]
    b hang

    .global periph_hole
    .type periph_hole, %function
    .thumb_func
periph_hole:
    ldr r1, =0x4FF00000         @ nothing there
    ldr r2, [r1]
    b hang
    .ltorg

    .global hardfault
    .type hardfault, %function
    .thumb_func
hardfault:
    mov r0, sp
    ldr r1, [r0, #24]
    ldr r2, =OUT
    str r1, [r2]
    mov r1, lr
    str r1, [r2, #4]
    ldr r1, =CASE
    ldr r1, [r1]
    cmp r1, #7
    bne hang
    .global fault_in_fault
    .type fault_in_fault, %function
fault_in_fault:
    movs r1, #0
    str r1, [r1]                @ a fault in HardFault: lockup
    b hang
    .ltorg

/* Memory layout of the MSPM0G3507 image: 128 KB flash at 0, 32 KB SRAM at 0x20200000
   (the unchecked alias). The stack owns the top 512 bytes of SRAM; there is no heap. */

ENTRY(Reset_Handler)

MEMORY
{
    FLASH (rx)  : ORIGIN = 0x00000000, LENGTH = 128K
    SRAM  (rwx) : ORIGIN = 0x20200000, LENGTH = 32K
}

/* No output section for the stack: size reports then show the static RAM alone. */
__stack_size = 512;
__stack_top = ORIGIN(SRAM) + LENGTH(SRAM);
__stack_limit = __stack_top - __stack_size;

SECTIONS
{
    /* The core fetches SP and the reset vector from address 0. */
    .isr_vector ORIGIN(FLASH) :
    {
        KEEP(*(.isr_vector))
    } > FLASH

    .text :
    {
        *(.text .text.* .gnu.linkonce.t.*)
        *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
        *(.rodata .rodata.* .gnu.linkonce.r.*)
        . = ALIGN(4);
    } > FLASH

    .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > FLASH
    .ARM.exidx :
    {
        __exidx_start = .;
        *(.ARM.exidx* .gnu.linkonce.armexidx.*)
        __exidx_end = .;
    } > FLASH

    .init_array :
    {
        . = ALIGN(4);
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array))
        __init_array_end = .;
    } > FLASH

    /* Initialised variables: stored in flash, copied to SRAM by Reset_Handler. */
    .data :
    {
        . = ALIGN(4);
        __data_start__ = .;
        /* The host reads and writes these by symbol name; nothing in the firmware may drop
           them for lack of use (the toolchain offers no retain attribute). */
        KEEP(*(.data.guiVar .data.firmVar .data.fault .data.reading .data.motorState .data.faultCounter
               .data.accCount .data.accValue .data.guiOverVoltageLimit .data.guiUnderVoltageLimit
               .data.guiOverCurrentLimit .data.guiADCStatus .data.guiMotorPoles .data.guiMotorSpeed
               .data.moduleVoltage .data.voltagePhaseA .data.voltagePhaseB .data.voltagePhaseC
               .data.moduleCurrent))
        *(.data .data.* .gnu.linkonce.d.*)
        . = ALIGN(4);
        __data_end__ = .;
    } > SRAM AT > FLASH
    __data_load__ = LOADADDR(.data);

    .bss (NOLOAD) :
    {
        . = ALIGN(4);
        __bss_start__ = .;
        KEEP(*(.bss.guiVar .bss.firmVar .bss.fault .bss.reading .bss.motorState .bss.faultCounter
               .bss.accCount .bss.accValue .bss.guiOverVoltageLimit .bss.guiUnderVoltageLimit
               .bss.guiOverCurrentLimit .bss.guiADCStatus .bss.guiMotorPoles .bss.guiMotorSpeed
               .bss.moduleVoltage .bss.voltagePhaseA .bss.voltagePhaseB .bss.voltagePhaseC
               .bss.moduleCurrent))
        *(.bss .bss.* .gnu.linkonce.b.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end__ = .;
    } > SRAM

    /DISCARD/ : { *(.note.GNU-stack) *(.gnu_debuglink) }

    .ARM.attributes 0 : { KEEP(*(.ARM.attributes)) }
}

ASSERT(__bss_end__ <= __stack_limit, "morvane: static data and bss overlap the 512-byte stack")
ASSERT(__stack_top == 0x20208000, "morvane: the stack must start at the end of SRAM")

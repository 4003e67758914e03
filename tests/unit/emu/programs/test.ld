/* Layout of the engine's test programs: vectors and code in flash at 0, data in SRAM. */
ENTRY(reset)
SECTIONS
{
    .text 0x00000000 : { KEEP(*(.vectors)) *(.text*) *(.rodata*) }
    .bss 0x20200000 (NOLOAD) : { *(.bss*) }
}

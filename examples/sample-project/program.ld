/* The upload file: a 48-byte header (load address at offset 36, start address
   at 40, both big-endian like the SH target) followed by the program, all
   loaded into RAM at LOAD_ADDRESS. objcopy -O binary turns it into the file. */
OUTPUT_FORMAT("elf32-sh")
OUTPUT_ARCH(sh)

LOAD_ADDRESS = 0x88040000;

/* The upper half of the 512 KiB RAM at 0x88000000. */
MEMORY
{
    ram (rwx) : ORIGIN = 0x88040000, LENGTH = 256K
}

/* Two segments, so that none is writable and executable at once. */
PHDRS
{
    code PT_LOAD FLAGS(5);
    data PT_LOAD FLAGS(6);
}

SECTIONS
{
    .header LOAD_ADDRESS :
    {
        . = 36;
        LONG(LOAD_ADDRESS)
        LONG(_start)
        . = 48;
    } > ram :code
    .text :
    {
        *(.text.start)
        *(.text .text.*)
        *(.rodata .rodata.*)
    } > ram :code
    .data : { *(.data .data.*) } > ram :data
    /* Takes no room in the file: the program fills it itself. */
    .bss : { *(.bss .bss.*) *(COMMON) } > ram :data
    /DISCARD/ : { *(.comment) }
}

ASSERT(SIZEOF(.header) == 48, "the upload header must be 48 bytes")
ASSERT(ADDR(.text) == LOAD_ADDRESS + 48, "the program must follow the header")

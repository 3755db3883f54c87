#!/bin/sh
# Linker: link.sh -SUB=file, the file holding one option a line:
#   -LIBRARY=archive  -SCRIPT=linker script  -ENTRY=symbol
#   -ELF=linked program  -OUTPUT=upload file (the program's bytes)
set -eu
exec 2>&1   # only standard output is captured into the build log
cr=$(printf '\r')
sub='' library='' script='' entry='' elf='' output=''
for arg do
    case $arg in
    -SUB=*) sub=${arg#-SUB=} ;;
    *) echo "link.sh: unexpected argument: $arg"; exit 2 ;;
    esac
done
[ -n "$sub" ] || { echo "link.sh: usage: link.sh -SUB=file"; exit 2; }
while IFS= read -r line || [ -n "$line" ]; do
    line=${line%"$cr"}
    case $line in
    '') ;;
    -LIBRARY=*) library=${line#*=} ;;
    -SCRIPT=*) script=${line#*=} ;;
    -ENTRY=*) entry=${line#*=} ;;
    -ELF=*) elf=${line#*=} ;;
    -OUTPUT=*) output=${line#*=} ;;
    *) echo "link.sh: unknown option: $line"; exit 2 ;;
    esac
done < "$sub"
for need in "$library" "$script" "$entry" "$elf" "$output"; do
    [ -n "$need" ] || { echo "link.sh: -LIBRARY=, -SCRIPT=, -ENTRY=, -ELF= and -OUTPUT= are needed"; exit 2; }
done
mkdir -p "$(dirname "$elf")" "$(dirname "$output")"
# -u pulls the entry's member out of the archive; the rest follows from its references.
sh-elf-ld -T "$script" -u "$entry" -e "$entry" -o "$elf" "$library"
sh-elf-objcopy -O binary "$elf" "$output"
echo "link.sh: $(basename "$output"), $(wc -c < "$output") bytes"

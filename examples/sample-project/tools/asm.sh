#!/bin/sh
# Assembler: asm.sh -SUB=file, the file holding one option a line:
#   -INPUT=source  -OUTPUT=object  -CPU=SH3|SH4 (optional)
set -eu
exec 2>&1   # only standard output is captured into the build log
cr=$(printf '\r')
sub='' input='' output='' cpu=''
for arg do
    case $arg in
    -SUB=*) sub=${arg#-SUB=} ;;
    *) echo "asm.sh: unexpected argument: $arg"; exit 2 ;;
    esac
done
[ -n "$sub" ] || { echo "asm.sh: usage: asm.sh -SUB=file"; exit 2; }
while IFS= read -r line || [ -n "$line" ]; do
    line=${line%"$cr"}
    case $line in
    '') ;;
    -INPUT=*) input=${line#*=} ;;
    -OUTPUT=*) output=${line#*=} ;;
    -CPU=*) cpu=$(printf '%s' "${line#*=}" | tr '[:upper:]' '[:lower:]') ;;
    *) echo "asm.sh: unknown option: $line"; exit 2 ;;
    esac
done < "$sub"
if [ -z "$input" ] || [ -z "$output" ]; then echo "asm.sh: -INPUT= and -OUTPUT= are needed"; exit 2; fi
mkdir -p "$(dirname "$output")"
sh-elf-as ${cpu:+"--isa=$cpu"} -o "$output" "$input"
echo "asm.sh: $(basename "$input") -> $(basename "$output")"

#!/bin/sh
# Librarian: lib.sh [object...] -SUB=file, the file holding one option a line:
#   -LIBRARY=archive  -REPLACE=object (any number)
# Adds the objects to the archive, replacing members of the same name.
set -eu
exec 2>&1   # only standard output is captured into the build log
cr=$(printf '\r')
sub='' library=''
for arg do
    shift
    case $arg in
    -SUB=*) sub=${arg#-SUB=} ;;
    *) set -- "$@" "$arg" ;;
    esac
done
[ -n "$sub" ] || { echo "lib.sh: usage: lib.sh [object...] -SUB=file"; exit 2; }
while IFS= read -r line || [ -n "$line" ]; do
    line=${line%"$cr"}
    case $line in
    '') ;;
    -LIBRARY=*) library=${line#*=} ;;
    -REPLACE=*) set -- "$@" "${line#*=}" ;;
    *) echo "lib.sh: unknown option: $line"; exit 2 ;;
    esac
done < "$sub"
if [ -z "$library" ] || [ $# -eq 0 ]; then echo "lib.sh: -LIBRARY= and an object are needed"; exit 2; fi
mkdir -p "$(dirname "$library")"
sh-elf-ar rcs "$library" "$@"
for object do echo "lib.sh: $(basename "$object") -> $(basename "$library")"; done

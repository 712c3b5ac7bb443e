#!/bin/sh
# check_exports.sh OBJDUMP DLL: the add-in exports exactly the four names the platform looks up, undecorated, and
# imports only libraries every Windows system has (the C and C++ runtimes and the threads library are linked in).
set -eu
objdump=$1
dll=$2
dump=$(mktemp)
trap 'rm -f "$dump"' EXIT
"$objdump" -p "$dll" >"$dump"

exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' "$dump" | sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
expected=$(printf '%s\n' DestroyObject GetClassNames GetClassObject SetPlatformCapabilities)
if [ "$exports" != "$expected" ]; then
    echo "exports:"; echo "$exports"; echo "expected:"; echo "$expected"
    exit 1
fi

status=0
for name in $(sed -n 's/^[[:space:]]*DLL Name: //p' "$dump"); do
    case $(echo "$name" | tr 'A-Z' 'a-z') in
    kernel32.dll | msvcrt.dll | advapi32.dll | shell32.dll | user32.dll | ole32.dll | ws2_32.dll) ;;
    *) echo "imports $name"; status=1 ;;
    esac
done
[ $status -eq 0 ] && echo "exports: $(echo $exports); imports only system libraries"
exit $status

#!/bin/sh
# The home a test run starts from must come out of it unchanged: RealHomeCheck.sh snapshot|compare <file>
#
# "snapshot" lists every file and folder of the system's own places in that home (settings, COM
# map, scripts and logs) with size and modification time; "compare", after the run, lists them
# again and fails, showing the difference, when anything was added, removed or changed.
mode=$1
file=$2
home=${BREVANTO_REAL_HOME:-$HOME}
config=${XDG_CONFIG_HOME:-$home/.config}
data=${XDG_DATA_HOME:-$home/.local/share}
list() {
    for place in "$config/Brevanto" "$config/Thalvex International Ltd" "$data/Brevanto"; do
        [ -e "$place" ] && find "$place" -printf '%p %y %s %T@\n'
    done | LC_ALL=C sort
}
case "$mode" in
snapshot)
    mkdir -p "$(dirname "$file")" || exit 1
    list > "$file.$$" && mv "$file.$$" "$file"
    echo "home $home: $(wc -l < "$file") entries of the system's own places"
    ;;
compare)
    [ -f "$file" ] || { echo "no snapshot $file"; exit 1; }
    if list | diff "$file" -; then
        echo "home $home untouched"
    else
        echo "the test run changed $home (above: < before, > after)"
        exit 1
    fi
    ;;
*)
    echo "usage: $0 snapshot|compare <file>"
    exit 2
    ;;
esac

#!/usr/bin/env bash
# The layers of the source folders hold: no file includes from a folder
# above its own.  The table is cmake/layers.txt (lowest first; its header
# says how to read and change it).
#   layers-test.sh [SOURCE_DIR]
# Every quoted #include of every source file (.h, .cpp, ...) under the
# table's folders is resolved as the compiler finds it: beside the including
# file, else from the source root, else from tests/ (the include folder of the
# tests and benchmarks); what none of these holds (a system or generated
# header) is not the table's concern.  A file's folder is the longest of the
# table's folders its path begins with.  Fails naming each file and include
# that points up or sideways to a peer, each source folder the table does not
# name, and each known violation of the table that is gone.
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
table=$root/cmake/layers.txt
[[ -f $table ]] || {
    echo "layers-test: no layer table $table" >&2
    exit 1
}

declare -A level=() allowed=() known=() seen=()
folders=()
n=0
while IFS= read -r line || [[ -n $line ]]; do
    line=${line%%#*}
    read -r -a words <<<"$line"
    ((${#words[@]})) || continue
    if [[ ${words[0]} == known ]]; then
        # known FILE -> INCLUDE: a violation of today, passed over until it goes.
        [[ ${#words[@]} -eq 4 && ${words[2]} == "->" ]] || {
            echo "layers-test: $table: not \"known FILE -> INCLUDE\": $line" >&2
            exit 1
        }
        known["${words[1]} ${words[3]}"]=1
    elif ((${#words[@]} == 3)) && [[ ${words[1]} == "->" ]]; then
        # A -> B: the peer A may include B.
        allowed["${words[0]} ${words[2]}"]=1
    else
        n=$((n + 1))
        for folder in "${words[@]}"; do
            [[ -z ${level[$folder]:-} ]] || {
                echo "layers-test: $table names $folder twice" >&2
                exit 1
            }
            level[$folder]=$n
            folders+=("$folder")
        done
    fi
done <"$table"
((n)) || {
    echo "layers-test: $table names no layers" >&2
    exit 1
}

# The table's folder of a path below the root (empty when it has none).
folder_of() {
    local path=$1
    while [[ $path == */* ]]; do
        path=${path%/*}
        if [[ -n ${level[$path]:-} ]]; then
            REPLY=$path
            return
        fi
    done
    REPLY=""
}

failures=()
sources=()
for folder in "${folders[@]}"; do
    [[ -d $root/$folder ]] || failures+=("cmake/layers.txt names $folder, which is no folder")
done
# "A -> B" is for peers only: it never lets a folder include a higher one.
for pair in "${!allowed[@]}"; do
    a=${pair% *} b=${pair#* }
    [[ -n ${level[$a]:-} && -n ${level[$b]:-} && ${level[$a]} == "${level[$b]}" ]] ||
        failures+=("cmake/layers.txt lets $a include $b, which are not peers of one line")
done
# Every source file of the top folders the table names (sub-folders the
# table names are found under them).
top=()
for folder in "${folders[@]}"; do
    [[ $folder == */* ]] || top+=("$root/$folder")
done
while IFS= read -r -d '' file; do
    sources+=("${file#"$root"/}")
done < <(find "${top[@]}" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \
    -o -name '*.inc' \) -print0 | sort -z)
# A top folder with sources that the table does not name.
for dir in "$root"/*/; do
    dir=${dir%/}
    name=${dir##*/}
    [[ -n ${level[$name]:-} || $name == build* || $name == .* ]] && continue
    if [[ -n $(find "$dir" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.c' -o -name '*.cpp' \) \
        -print -quit) ]]; then
        failures+=("$name/ holds sources and has no layer: add it to cmake/layers.txt")
    fi
done

includes=0
for file in "${sources[@]}"; do
    folder_of "$file"
    from=$REPLY
    dir=${file%/*}
    while IFS= read -r entry; do
        number=${entry%%:*}
        name=${entry#*\"}
        name=${name%%\"*}
        target=""
        for candidate in "$dir/$name" "$name" "tests/$name"; do
            if [[ -f $root/$candidate ]]; then
                target=$candidate
                break
            fi
        done
        [[ -n $target ]] || continue
        includes=$((includes + 1))
        folder_of "$target"
        to=$REPLY
        [[ -n $to && $to != "$from" ]] || continue
        if ((level[$to] < level[$from])) || [[ -n ${allowed["$from $to"]:-} ]]; then
            continue
        fi
        if [[ -n ${known["$file $target"]:-} ]]; then
            seen["$file $target"]=1
            echo "layers-test: known, to be removed: $file:$number includes $target"
            continue
        fi
        if ((level[$to] == level[$from])); then
            failures+=("$file:$number includes $target: $from and $to are peers")
        else
            failures+=("$file:$number includes $target: $from lies below $to")
        fi
    done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"]+"' "$root/$file" || true)
done
for pair in "${!known[@]}"; do
    [[ -n ${seen[$pair]:-} ]] ||
        failures+=("the known violation \"${pair/ / -> }\" is gone: delete its line from cmake/layers.txt")
done

if ((${#failures[@]})); then
    printf 'layers-test: %s\n' "${failures[@]}" >&2
    echo "layers-test: ${#failures[@]} fault(s) against the layers of cmake/layers.txt" >&2
    exit 1
fi
if ((${#known[@]})); then
    echo "layers-test: ${#sources[@]} files, $includes includes within the project;" \
        "none points up but the ${#known[@]} known one(s)"
else
    echo "layers-test: ${#sources[@]} files, $includes includes within the project; none points up"
fi

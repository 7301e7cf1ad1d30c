#!/usr/bin/env bash
# The manual pages and the bash completion against what the tools say of themselves: every
# option that a tool's --help-all lists heads an entry of its own in the tool's page and is
# offered by its completion, and so is every option of --help; man finds nothing to warn about in any page; and the completion,
# run as bash runs it on a command line, offers each option's values.
#
# tst_man_and_completion.sh MAN_DIR COMPLETION_DIR PROGRAM...
# Skipped (exit status 77) without man (man-db) or bash-completion.
set -euo pipefail
man_dir=$1
completion_dir=$2
shift 2
helpers=/usr/share/bash-completion/bash_completion
if ! command -v man >/dev/null || [ ! -f "$helpers" ]; then
    echo "skipped: needs man-db and bash-completion"
    exit 77
fi
export LC_ALL=C MANWIDTH=80

failures=0
checks=0
# check WHAT COMMAND...: counts a failure, saying WHAT, unless COMMAND succeeds.
check() {
    local what=$1
    shift
    checks=$((checks + 1))
    if ! "$@"; then
        echo "FAIL: $what"
        failures=$((failures + 1))
    fi
}

for tool in tracking-data-send tracking-data-monitor tracking-data-relay tracking-data-generator; do
    file=$man_dir/$tool.1.gz
    warnings=$(man --warnings -l "$file" 2>&1 >/dev/null) || warnings+=" (man failed)"
    check "$file: $warnings" [ -z "$warnings" ]
done

source "$helpers"
COMP_WORDBREAKS=$' \t\n"\'><=;|&(:' # bash's own, as an interactive shell has it

# What the completion offers at the end of `line`, sorted, as bash asks for it: the words
# split at blanks and around each word-break character, the last one being completed.
# "+nospace" follows when no space is to follow the completion.
offered() {
    local line=$1 word='' c i nospace=''
    COMP_WORDS=()
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $c == ' ' || $COMP_WORDBREAKS == *"$c"* ]]; then
            [[ -z $word ]] || COMP_WORDS+=("$word")
            [[ $c == ' ' ]] || COMP_WORDS+=("$c")
            word=''
        else
            word+=$c
        fi
    done
    COMP_WORDS+=("$word")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE=$line
    COMP_POINT=${#line}
    COMPREPLY=()
    # Outside a completion bash has no options to set: note the one that matters here.
    compopt() { [[ $* != *nospace* ]] || nospace=' +nospace'; }
    local function
    function=$(complete -p "${COMP_WORDS[0]}" | sed -E 's/.* -F ([^ ]+) .*/\1/')
    "$function" "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    unset -f compopt
    echo "$( ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')$nospace"
}

# Whether the rendered `page` has an entry headed `head`: a line of its own, or the head with
# the entry's help beside it when the head is short enough.
has_entry() {
    local line
    while IFS= read -r line; do
        [[ $line == "       $1" || $line == "       $1 "[!\ ]* ]] && return 0
    done <<<"$page"
    return 1
}

for program in "$@"; do
    tool=$(basename "$program")
    source "$completion_dir/$tool"
    page=$(man -l "$man_dir/$tool.1.gz")
    every_option=$(offered "$tool -" | tr ' ' '\n')
    # Each entry of --help begins with its names and the form of its value: "-h, --help",
    # "--format <FORMAT>".
    heads=$("$program" --help-all | sed -n -E 's/^  (-[^ ]+( -[^ ]+)?( <[^>]*>)?)( .*)?$/\1/p')
    check "$tool: no options read from --help-all" [ "$(wc -l <<<"$heads")" -gt 5 ]
    common=$("$program" --help | sed -n -E 's/^  (-[^ ]+( -[^ ]+)?( <[^>]*>)?)( .*)?$/\1/p')
    check "$tool: --help is not shorter than --help-all" \
        [ "$(wc -l <<<"$common")" -lt "$(wc -l <<<"$heads")" ]
    while IFS= read -r head; do
        check "$tool: --help has $head, which --help-all has not" grep -qxF -e "$head" <<<"$heads"
    done <<<"$common"
    while IFS= read -r head; do
        check "$tool: the page has no entry of its own for $head" has_entry "$head"
        for name in ${head%% <*}; do
            check "$tool: the completion does not offer ${name%,}" \
                grep -qxF -e "${name%,}" <<<"$every_option"
        done
    done <<<"$heads"
done

# Files for the options that take one: FILE.csv offers the .csv files and the folders.
files=$(mktemp -d)
trap 'rm -rf "$files"' EXIT
cd "$files"
mkdir folder
touch notes.txt path.csv report.html run.pcap

# A command line | what the completion offers at its end.
while IFS='|' read -r line expected; do
    got=$(offered "$line")
    check "\"$line\": offered \"$got\", not \"$expected\"" [ "$got" = "$expected" ]
done <<'CASES'
tracking-data-send --form|--format
tracking-data-send --format |freed opentrackio text
tracking-data-send --format=op|opentrackio
tracking-data-send --profile 1|12bit-iris 16bit-quality
tracking-data-send --spare |fnumber iris12 quality zero
tracking-data-send --encoding |cbor json
tracking-data-send --protocol-version |1.0.0 1.0.1
tracking-data-send --motion |axes edges noise sine square triangle
tracking-data-send --axes-amplitude l|lens= +nospace
tracking-data-send --move p|pan
tracking-data-send --set fo|focdist= foclen= +nospace
tracking-data-send --set foclen=|
tracking-data-send --to 127.0.0.1:|
tracking-data-send --to 127.0.0.1:60001,du|60001,duplicate= +nospace
tracking-data-send --to localhost:7000,loss=5,b|5,burst= +nospace
tracking-data-send --rate |
tracking-data-send --quiet --dur|--duration
tracking-data-send --quiet=|
tracking-data-send --path |folder path.csv
tracking-data-send --truth |folder path.csv
tracking-data-send --pcap-out |folder run.pcap
tracking-data-send --replay |folder notes.txt path.csv report.html run.pcap
tracking-data-send --replay ru|run.pcap
tracking-data-monitor --reco|--record
tracking-data-monitor --rec|--receiver-delay --record
tracking-data-monitor --frame|--frame-rate
tracking-data-monitor --format |auto freed opentrackio text
tracking-data-monitor --expect-format t|text
tracking-data-monitor --protocol-version |1.0.0 1.0.1 auto
tracking-data-monitor --read |folder notes.txt path.csv report.html run.pcap
tracking-data-monitor --record |folder notes.txt path.csv report.html run.pcap
tracking-data-monitor --truth |folder notes.txt path.csv report.html run.pcap
tracking-data-monitor --report |folder report.html
tracking-data-monitor --report-every |
tracking-data-relay --from|--from-format
tracking-data-relay --from-format |freed opentrackio text
tracking-data-relay --record-in |folder run.pcap
tracking-data-relay --wr|--write
tracking-data-relay -w |folder run.pcap
tracking-data-relay --input-format |freed opentrackio text
tracking-data-send -w |folder run.pcap
tracking-data-monitor --input-format |auto freed opentrackio text
tracking-data-monitor --qu|--quiet
tracking-data-monitor --listen 127.0.0.1:|
tracking-data-monitor --json --dur|--duration
CASES

echo "$((checks - failures)) passed, $failures failed"
[ "$failures" -eq 0 ]

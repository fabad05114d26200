# bash completion for the ZE-ZUR tools.
#
# vspcon, qnstat and qnq take a box name: the boxes of the bindery file
# (NW_BINDERY, else ~/.nwbindery), objects of type 8003. The programs
# capitalise the name typed, so "ps" completes as "PS" does, to the names
# as the bindery holds them; a name in lower case, which no typing reaches,
# is not offered. qnping takes a box's address, network and
# node in 20 hex digits, of the boxes of the bindery that have one. The
# emulator and the newer programs have options, which their --help lists.

# _zezur_bindery AWK_PROGRAM WORD: the words the program prints from the
# bindery file that begin with WORD, in any case.
_zezur_bindery()
{
    local file=${NW_BINDERY:-$HOME/.nwbindery}
    [[ -r $file ]] || return 0
    local IFS=$'\n'
    COMPREPLY=($(awk -v typed="$2" "$1"'
        function offer(word) {
            if (toupper(substr(word, 1, length(typed))) == toupper(typed)) print word
        }' "$file" 2>/dev/null))
}

_zezur_box()
{
    COMPREPLY=()
    # One argument: a box name.
    [[ $COMP_CWORD -eq 1 ]] &&
        _zezur_bindery '$1 == "object" && toupper($3) == "8003" && toupper($2) == $2 {
            offer($2) }' \
            "${COMP_WORDS[COMP_CWORD]}"
    return 0
}

_zezur_address()
{
    COMPREPLY=()
    [[ $COMP_CWORD -eq 1 ]] &&
        _zezur_bindery '$1 == "object" && toupper($3) == "8003" && NF >= 4 {
            split($4, a, ":"); offer(a[1] a[2]) }' "${COMP_WORDS[COMP_CWORD]}"
    return 0
}

_zezur_options()
{
    local cur=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    if [[ $cur == -* ]]; then
        local options
        options=$("$1" --help 2>/dev/null | grep -o -- '--[A-Za-z][A-Za-z0-9-]*' | sort -u)
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    else
        COMPREPLY=($(compgen -f -- "$cur"))
    fi
    return 0
}

complete -F _zezur_box vspcon qnstat qnq
complete -F _zezur_address qnping
complete -F _zezur_options -o filenames zezur-sim zezur-find zezur-exporter

# bash completion for the ZE-ZUR tools.
#
# vspcon, qnstat and qnq take a box name: the boxes of the bindery file
# (NW_BINDERY, else ~/.nwbindery), objects of type 8003. The programs
# capitalise the name typed, so "ps" completes as "PS" does, to the names
# as the bindery holds them; a name in lower case, which no typing reaches,
# is not offered. qnping takes a box's address, network and
# node in 20 hex digits, of the boxes of the bindery that have one. The
# emulator and the newer programs have options, which their --help lists;
# zezur-config takes its command, a file and box names.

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

# _zezur_boxes WORD: the bindery's box names that WORD begins, in any case.
_zezur_boxes()
{
    _zezur_bindery '$1 == "object" && toupper($3) == "8003" && toupper($2) == $2 {
        offer($2) }' "$1"
}

_zezur_box()
{
    COMPREPLY=()
    # One argument: a box name.
    [[ $COMP_CWORD -eq 1 ]] && _zezur_boxes "${COMP_WORDS[COMP_CWORD]}"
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

# zezur-config COMMAND [FILE] [BOX...]: the command, then diff's and
# apply's file, then the bindery's boxes; --as takes a box too, and
# dump's --update a file.
_zezur_config()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "--dry-run --reset --keep-going --as --update --help --version" -- "$cur"))
        return 0
    fi
    if [[ $prev == --as || $prev == -a ]]; then
        _zezur_boxes "$cur"
        return 0
    fi
    if [[ $prev == --update || $prev == -u ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
        return 0
    fi
    # The words before this one that are not options (or --as's box).
    local i words=() skip=0
    for ((i = 1; i < COMP_CWORD; i++)); do
        if ((skip)); then skip=0; continue; fi
        case ${COMP_WORDS[i]} in
            --as|-a|--update|-u) skip=1 ;;
            -*) ;;
            *) words+=("${COMP_WORDS[i]}") ;;
        esac
    done
    if ((${#words[@]} == 0)); then
        COMPREPLY=($(compgen -W "dump diff apply reset" -- "$cur"))
    elif [[ ${#words[@]} -eq 1 && ${words[0]} != dump && ${words[0]} != reset ]]; then
        compopt -o filenames 2>/dev/null
        COMPREPLY=($(compgen -f -- "$cur"))
    else
        _zezur_boxes "$cur"
    fi
    return 0
}

complete -F _zezur_box vspcon qnstat qnq
complete -F _zezur_address qnping
complete -F _zezur_config zezur-config
complete -F _zezur_options -o filenames zezur-sim zezur-find zezur-exporter

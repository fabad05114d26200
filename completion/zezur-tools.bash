# bash completion for the ZE-ZUR tools.
#
# vspcon, qnstat and qnq take a box name: the boxes of the bindery file
# (NW_BINDERY, else ~/.nwbindery), objects of type 8003. The emulator and
# the newer programs have options, which their --help lists.

_zezur_boxes()
{
    local file=${NW_BINDERY:-$HOME/.nwbindery}
    [[ -r $file ]] || return 0
    local names
    names=$(awk '$1 == "object" && toupper($3) == "8003" { print $2 }' "$file" 2>/dev/null)
    local IFS=$'\n'
    COMPREPLY=($(compgen -W "$names" -- "$1"))
}

_zezur_box()
{
    COMPREPLY=()
    # One argument: a box name.
    [[ $COMP_CWORD -eq 1 ]] && _zezur_boxes "${COMP_WORDS[COMP_CWORD]}"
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
complete -F _zezur_options -o filenames zezur-sim zezur-find zezur-exporter

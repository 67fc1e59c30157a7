# bash completion for tessra-cli: commands, options, local paths, and the paths of the disk
# named on the line, which tessra-cli reads from the disk file itself.
_tessra_cli() {
    local cur=${COMP_WORDS[COMP_CWORD]} line IFS=$'\n'
    COMPREPLY=()
    for line in $("${COMP_WORDS[0]}" __complete bash "${COMP_LINE:0:COMP_POINT}" 2>/dev/null); do
        if [[ $line == @files ]]; then
            [[ $cur == *:* ]] && cur=${cur##*:}
            COMPREPLY+=($(compgen -f -- "$cur"))
            compopt -o filenames 2>/dev/null
        else
            COMPREPLY+=("$line")
        fi
    done
    # A folder of the disk goes on with its entries.
    if ((${#COMPREPLY[@]} == 1)) && [[ ${COMPREPLY[0]} == */ ]]; then
        compopt -o nospace 2>/dev/null
    fi
}
complete -F _tessra_cli tessra-cli

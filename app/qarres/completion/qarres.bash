# bash completion for qarres
_qarres() {
  local cur prev words cword
  cur="${COMP_WORDS[COMP_CWORD]}"
  prev=""
  ((COMP_CWORD > 0)) && prev="${COMP_WORDS[COMP_CWORD-1]}"
  local commands="ls export import rename check palette sheet serve"

  if ((COMP_CWORD == 1)); then
    COMPREPLY=($(compgen -W "$commands --help --version" -- "$cur"))
    return
  fi
  case "$prev" in
    --format) COMPREPLY=($(compgen -W "png bmp" -- "$cur")); return ;;
    --scale) COMPREPLY=($(compgen -W "1 2 3 4 6 8" -- "$cur")); return ;;
    --name|--port|--listen) COMPREPLY=(); return ;;
    -o|--output|--palette)
      compopt -o filenames 2>/dev/null
      COMPREPLY=($(compgen -f -- "$cur"))
      return ;;
  esac
  local options="--help"
  case "${COMP_WORDS[1]}" in
    ls|check) options="--json --help" ;;
    export) options="-o --format --scale --palette --help" ;;
    import) options="--name --palette --help" ;;
    palette) options="-o --palette --help" ;;
    sheet) options="-o --scale --palette --help" ;;
    serve) options="--port --listen --read-only --open --help" ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  # The library comes first: the five target words, and files; serve takes a directory.
  compopt -o filenames 2>/dev/null
  if [[ "${COMP_WORDS[1]}" == serve ]]; then
    COMPREPLY=($(compgen -d -- "$cur"))
    return
  fi
  if ((COMP_CWORD == 2)) && [[ "${COMP_WORDS[1]}" != palette ]]; then
    COMPREPLY=($(compgen -W "/USER /MAIN /BIGPIC /BIGPIC1 /BIGPIC2" -- "$cur")
               $(compgen -f -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -f -- "$cur"))
}
complete -F _qarres qarres

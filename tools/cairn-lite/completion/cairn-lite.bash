# Bash completion for cairn-lite: commands, state subcommands, options, files
# for the options that take one, the graph's formats, resource addresses from
# the state and the configuration, the outputs recorded in the state, and the
# workspaces for workspace select and delete.
_cairn_lite() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion || return
  else
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi
  local commands="validate plan apply destroy refresh show schema export import output state graph
    workspace"
  local state_commands="list show mv rm recover"
  local workspace_commands="list show new select delete"
  local options="--config --state --parallelism --detailed-exitcode --json --no-color --types
    --force --var --var-file --out --target --plugin --plugin-timeout --create-anew --adopt
    --from-journal --html --plan --format --help --version"

  case "$prev" in
    --config|--state|--var-file|--out|--plugin|--html|--plan)
      COMPREPLY=($(compgen -f -- "$cur"))
      return
      ;;
    --format)
      COMPREPLY=($(compgen -W "dot svg" -- "$cur"))
      return
      ;;
    --parallelism|--plugin-timeout|--types|--var)
      return
      ;;
  esac
  if [[ "$cur" == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi

  # The command and its arguments, options and their values left out.
  local args=() i
  for ((i = 1; i < cword; i++)); do
    case "${words[i]}" in
      --config|--state|--var-file|--out|--plugin|--parallelism|--plugin-timeout|--types|--var|--target|--html|--plan|--format)
        ((i++)) ;;
      -*) ;;
      *) args+=("${words[i]}") ;;
    esac
  done
  local state_file="cairn.state.json" config_file="main.cairn.json"
  for ((i = 1; i < cword; i++)); do
    [[ "${words[i]}" == "--state" ]] && state_file="${words[i+1]}"
    [[ "${words[i]}" == "--config" ]] && config_file="${words[i+1]}"
  done
  _cairn_lite_addresses() {
    cairn-lite state list --config "$config_file" --state "$state_file" 2>/dev/null
  }
  # targets, importable, outputs or workspaces: cairn-lite reads the files,
  # no tenant.
  _cairn_lite_words() {
    cairn-lite __complete "$1" --config "$config_file" --state "$state_file" 2>/dev/null
  }

  if ((${#args[@]} == 0)); then
    COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    return
  fi
  if [[ "$prev" == "--target" ]]; then
    COMPREPLY=($(compgen -W "$(_cairn_lite_words targets)" -- "$cur"))
    return
  fi
  case "${args[0]}" in
    state)
      if ((${#args[@]} == 1)); then
        COMPREPLY=($(compgen -W "$state_commands" -- "$cur"))
      elif [[ "${args[1]}" != "list" && "${args[1]}" != "recover" ]]; then
        COMPREPLY=($(compgen -W "$(_cairn_lite_addresses)" -- "$cur"))
      fi
      ;;
    workspace)
      if ((${#args[@]} == 1)); then
        COMPREPLY=($(compgen -W "$workspace_commands" -- "$cur"))
      elif ((${#args[@]} == 2)) && [[ "${args[1]}" == "select" || "${args[1]}" == "delete" ]]; then
        COMPREPLY=($(compgen -W "$(_cairn_lite_words workspaces)" -- "$cur"))
      fi
      ;;
    apply|show)
      ((${#args[@]} == 1)) && COMPREPLY=($(compgen -f -- "$cur"))
      ;;
    import)
      ((${#args[@]} == 1)) && COMPREPLY=($(compgen -W "$(_cairn_lite_words importable)" -- "$cur"))
      ;;
    output)
      ((${#args[@]} == 1)) && COMPREPLY=($(compgen -W "$(_cairn_lite_words outputs)" -- "$cur"))
      ;;
  esac
}
complete -F _cairn_lite cairn-lite

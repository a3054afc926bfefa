#!/usr/bin/env bash
# The bash completion as a user's shell runs it: the script sourced, the
# words typed so far, the completions of the last one. Usage: BIN_DIR SCRIPT
set -euo pipefail
bin="$1"
script="$2"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

complete_words() {  # words...: the completions of the last one, sorted
  (cd "$scratch" && PATH="$bin:$PATH" bash -c '
    source "$1"; shift
    COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _cairn_lite; printf "%s\n" "${COMPREPLY[@]}"' _ "$script" "$@") | sed '/^$/d' | sort
}
expect() {  # what, expected words (one a line), words...
  local what="$1" expected="$2"
  shift 2
  local got
  got="$(complete_words "$@")"
  [[ "$got" == "$expected" ]] || fail "$what: expected [$expected], got [$got]"
}

cat >"$scratch/main.cairn.json" <<'JSON'
{"resource": {"ossel_rule": {"greet": {"name": "greet", "script": "s"},
                             "audit": {"name": "audit", "script": "s"}},
              "ossel_role": {"admin": {"name": "admin"}}},
 "data": {"ossel_tenant": {"current": {}}},
 "output": {"greet_id": {"value": "${ossel_rule.greet.id}"}}}
JSON
cat >"$scratch/cairn.state.json" <<'JSON'
{"format_version": 1, "serial": 3,
 "resources": [
   {"address": "data.ossel_tenant.current", "mode": "data", "type": "ossel_tenant", "name": "current", "id": "t", "attributes": {}},
   {"address": "ossel_rule.greet", "type": "ossel_rule", "name": "greet", "id": "r1", "attributes": {}, "depends_on": []},
   {"address": "ossel_rule.old", "type": "ossel_rule", "name": "old", "id": "r2", "attributes": {}, "depends_on": []}],
 "outputs": {"greet_id": {"value": "r1", "sensitive": false},
             "tenant": {"value": "t", "sensitive": false}}}
JSON

expect "a command" "plan" cairn-lite pl
expect "import: configured, not yet in the state" $'ossel_role.admin\nossel_rule.audit' \
  cairn-lite import ""
expect "import: the prefix typed" "ossel_rule.audit" cairn-lite import ossel_ru
expect "import: nothing for the id" "" cairn-lite import ossel_rule.audit ""
expect "output NAME: the state's outputs" $'greet_id\ntenant' cairn-lite output ""
expect "--target: configured and in the state" \
  $'ossel_role.admin\nossel_rule.audit\nossel_rule.greet\nossel_rule.old' \
  cairn-lite plan --target ""
expect "state show: the state's addresses" $'data.ossel_tenant.current\nossel_rule.greet\nossel_rule.old' \
  cairn-lite state show ""

expect "workspace: its subcommands" $'delete\nlist\nnew\nselect\nshow' cairn-lite workspace ""
PATH="$bin:$PATH" bash -c 'cd "$1" && cairn-lite workspace new stage >/dev/null &&
  cairn-lite workspace new qa >/dev/null' _ "$scratch"
expect "workspace select: the existing ones" $'default\nqa\nstage' cairn-lite workspace select ""
expect "workspace delete: the prefix typed" "stage" cairn-lite workspace delete st
expect "workspace new: no names offered" "" cairn-lite workspace new ""
# The current workspace (qa) has no state: its addresses, not the default's.
expect "state show follows the workspace" "" cairn-lite state show ""
PATH="$bin:$PATH" bash -c 'cd "$1" && cairn-lite workspace select default >/dev/null' _ "$scratch"

# Another configuration and state, named on the command line.
mkdir "$scratch/other"
echo '{"resource": {"ossel_rule": {"x": {"name": "x", "script": "s"}}}}' >"$scratch/other/c.json"
expect "--config and --state are read" "ossel_rule.x" \
  cairn-lite import --config other/c.json --state other/none.json ""

# Instances by count, their number from a variable.
echo '{"variable": {"n": {"type": "number", "default": 2}},
       "resource": {"ossel_rule": {"w": {"count": "${var.n}", "name": "w${count.index}", "script": "s"}}}}' \
  >"$scratch/other/many.json"
expect "instances of a block with count" $'ossel_rule.w[0]\nossel_rule.w[1]' \
  cairn-lite import --config other/many.json --state other/none.json ""
echo "completion ok"

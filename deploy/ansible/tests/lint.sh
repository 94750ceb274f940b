#!/usr/bin/env bash
# ansible-lint over the collection (offline), with the collection found as an installed one.
#
#   lint.sh SOURCE_DIR
set -euo pipefail
src=${1:?source folder}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vexa_lint_XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/collections/ansible_collections/vexa"
ln -s "$src/deploy/ansible" "$tmp/collections/ansible_collections/vexa/fleet"
cd "$src/deploy/ansible"
# Ansible's and ansible-lint's caches go to the temporary folder, not the account's home.
ANSIBLE_COLLECTIONS_PATH="$tmp/collections" ANSIBLE_HOME="$tmp/home" ANSIBLE_LOCAL_TEMP="$tmp/local" \
    XDG_CACHE_HOME="$tmp/cache" ansible-lint --offline --nocolor

#!/usr/bin/env bash
# Runs the README's recipes as a reader would type them, in a scratch home directory where the
# built kelpa is installed as /usr/bin/kelpa would be: the fenced block after each
# "<!-- tested -->" line, in order, in one shell. An "sh" block is run line by line; in a
# "console" block each "$ " line is run, and the lines after it, up to the next "$ ", are its
# output (standard output and error together), line for line, exactly; a line "..." stands for the
# rest of it, which the README cuts short.
# usage: readme_test.sh README KELPA
set -euo pipefail
readme=$(realpath "$1") kelpa=$(realpath "$2")
for program in lame sox; do
	command -v "$program" >/dev/null || { echo "$program is not installed"; exit 77; }
done

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -p "$home/usr/bin"
cp "$kelpa" "$home/usr/bin/kelpa"
lame_dir=$(dirname "$(command -v lame)")
sox_dir=$(dirname "$(command -v sox)")

failures=0
fail() {
	echo "README: $*" >&2
	failures=$((failures + 1))
}

# One "$ " command of a console block, and what it must print.
check() {  # command, expected lines
	local output status=0 line=0 expected actual lines
	output=$(eval "$1" 2>&1) || status=$?
	[ "$status" -eq 0 ] || fail "\$ $1: exit status $status: $output"
	lines=$(printf '%s' "$output" | grep -c '' || true)
	while IFS= read -r expected; do
		[ "$expected" != '...' ] || return 0
		line=$((line + 1))
		actual=$(sed -n "${line}p" <<<"$output")
		[ "$actual" = "$expected" ] || fail "\$ $1: line $line is \"$actual\", not \"$expected\""
	done < <(printf '%s' "$2")
	[ "$lines" -eq "$line" ] || fail "\$ $1: prints $lines lines, not the $line shown: $output"
}

blocks=0
(
	cd "$home"
	export HOME=$home PATH=$home/usr/bin:$lame_dir:$sox_dir:/usr/bin:/bin
	marked=false kind='' command='' expected=''
	while IFS= read -r line; do
		if [ -z "$kind" ]; then
			if [ "$line" = '<!-- tested -->' ]; then
				marked=true
			elif $marked; then
				case $line in
				'```sh') kind=sh ;;
				'```console') kind=console ;;
				*) fail "a tested block must follow <!-- tested --> at once: $line" ;;
				esac
				marked=false
				blocks=$((blocks + 1))
			fi
			continue
		fi
		if [ "$line" = '```' ] || { [ "$kind" = console ] && [[ $line == '$ '* ]]; }; then
			[ -z "$command" ] || check "$command" "$expected"
			command='' expected=''
			[ "$line" != '```' ] || { kind=''; continue; }
		fi
		case $kind in
		sh) eval "$line" || fail "$line: exit status $?" ;;
		console)
			if [[ $line == '$ '* ]]; then
				command=${line#\$ }
			else
				expected+=$line$'\n'
			fi ;;
		esac
	done <"$readme"
	[ "$blocks" -gt 0 ] || fail "no tested recipe found"
	[ "$failures" -eq 0 ] || exit 1
	echo "README: $blocks tested blocks ran as written"
)

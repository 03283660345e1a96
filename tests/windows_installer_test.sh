#!/usr/bin/env bash
# kelpa's Windows installer under Wine, run silently as a user and as an administrator would run
# it: the files and the options where they belong, the Start menu, the entry of Settings' Apps in
# the registry, an encode through each of the guide's ripper lines from the installed folder (each
# MP3 byte for byte what the installed lame.exe makes when run directly with the options that
# kelpa was to choose), an upgrade over edited options (kept), and the uninstaller (nothing of
# kelpa left but what the user made); the options page, filled in under a virtual X server. Under
# Wine every user is an administrator: the refusal of /ALLUSERS to a user who is not cannot be
# seen here.
# usage: tests/windows_installer_test.sh installer.exe
set -euo pipefail
installer=$(realpath "$1")
scratch=$(mktemp -d)
# A prefix of the test's own, whose Wine processes it may wait for; no menu entries for the desktop.
export WINEPREFIX=$scratch/wine WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d"
trap 'wineserver -k 2>/dev/null || true; rm -rf "$scratch"' EXIT
fail() { echo "windows installer: $*" >&2; exit 1; }
win() { winepath -w "$1"; }
# A run whose output matters only when it fails: then its status and standard error are shown.
quiet() {  # what it is, then the command
	local what=$1 status=0
	shift
	"$@" >/dev/null 2>"$scratch/stderr" || status=$?
	[ "$status" -eq 0 ] || fail "$what: status $status: $(tr -d '\r' <"$scratch/stderr")"
}
variable() { wine cmd /c "echo %$1%" </dev/null 2>/dev/null | tr -d '\r'; }
# (A new prefix is made on the way, with Wine's notes on standard error.)
variable OS >/dev/null 2>&1
user_folder=$(winepath -u "$(variable LOCALAPPDATA)")/Programs/kelpa
user_menu=$(winepath -u "$(variable APPDATA)")/Microsoft/Windows/Start\ Menu/Programs/kelpa
all_folder=$(winepath -u "$(variable ProgramW6432)")/kelpa
all_menu=$(winepath -u "$(variable ProgramData)")/Microsoft/Windows/Start\ Menu/Programs/kelpa
key='Software\Microsoft\Windows\CurrentVersion\Uninstall\kelpa'

# A command line as it is typed at a command prompt, from a batch file: Wine would quote the
# words that it is handed. Waits for every program that it started (the uninstaller starts a
# copy of itself).
typed() {  # line
	printf '@%s\r\nexit /b %%ERRORLEVEL%%\r\n' "$1" >"$scratch/typed.bat"
	local status=0
	wine cmd /c "$(win "$scratch/typed.bat")" </dev/null >/dev/null 2>&1 || status=$?
	wineserver -w
	return "$status"
}
install() {  # switches after /S
	typed "\"$(win "$installer")\" /S $1" || fail "installer /S $1: status $?"
}
# A registry value as reg.exe shows it; empty when the value or the key is not there.
value() {  # root, name
	wine reg query "$1\\$key" /v "$2" </dev/null 2>/dev/null | tr -d '\r' |
		sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
# The options file as the installer writes it: UTF-16 after its byte-order mark, one line.
options_file() {  # line
	printf '\377\376'
	printf '%s\r\n' "$1" | iconv -f UTF-8 -t UTF-16LE
}
expect_options() {  # file, line
	cmp -s "$1" <(options_file "$2") || fail "$1 does not hold the line $2: $(od -c "$1" | head -n 3)"
}
installed=(LAME-COPYING.txt LICENSE README.txt kelpa.cfg kelpa.exe kelpa.html lame-kelpa.cfg lame-kelpa.exe
	lame.exe uninstall.exe)
expect_files() {  # folder
	[ "$(cd "$1" && ls | LC_ALL=C sort | tr '\n' ' ')" = "${installed[*]} " ] ||
		fail "$1 holds: $(ls "$1" | tr '\n' ' ')"
	cmp -s "$1/kelpa.exe" "$1/lame-kelpa.exe" || fail "$1: lame-kelpa.exe is not kelpa.exe"
}
expect_menu() {  # folder of shortcuts, kelpa's folder
	local link
	for link in "kelpa options" "kelpa options for kelpa.exe" "kelpa guide" "kelpa manual"; do
		[ -f "$1/$link.lnk" ] || fail "no Start menu shortcut $link in $1"
	done
	grep -qaF "$(win "$2/lame-kelpa.cfg")" <(strings -a -el "$1/kelpa options.lnk"; strings -a "$1/kelpa options.lnk") ||
		fail "the shortcut kelpa options does not open lame-kelpa.cfg"
	grep -qaiF 'notepad.exe' <(strings -a -el "$1/kelpa options.lnk"; strings -a "$1/kelpa options.lnk") ||
		fail "the shortcut kelpa options does not open Notepad"
}
expect_entry() {  # root, folder
	[ "$(value "$1" DisplayName)" = kelpa ] || fail "$1: no Apps entry named kelpa"
	[ "$(value "$1" InstallLocation)" = "$(win "$2")" ] || fail "$1: InstallLocation $(value "$1" InstallLocation)"
	[ "$(value "$1" UninstallString)" = "\"$(win "$2/uninstall.exe")\"" ] ||
		fail "$1: UninstallString $(value "$1" UninstallString)"
	[ -n "$(value "$1" DisplayVersion)" ] || fail "$1: no DisplayVersion"
}
expect_gone() {  # root, folder, menu
	[ -z "$(value "$1" DisplayName)" ] || fail "$1: the Apps entry is left"
	[ ! -e "$3" ] || fail "the Start menu's kelpa folder is left: $(ls "$3")"
	[ ! -e "$2" ] || fail "$2 is left, holding: $(ls "$2")"
}

# Where a ripper keeps its files: a name that cmd.exe would split, were it not quoted.
music=$scratch/music
mkdir -p "$music"
cd "$music"
track="01 Caf$(printf '\303\251') & Co (100%)"
sox -n -r 44100 -c 2 -b 16 "$music/$track.wav" synth 2 sine 440
wav=$(win "$music/$track.wav")
out=$(win "$music/out.mp3")

# The MP3 that the installed lame.exe makes of the track when run directly: direct.mp3.
direct() {  # folder, input, then lame's options
	local folder=$1 input=$2
	shift 2
	rm -f direct.mp3
	quiet "lame.exe $*" wine "$folder/lame.exe" "$@" "$input" "$(win "$music/direct.mp3")" <"$track.wav"
}
same() {  # what the run was
	cmp -s out.mp3 direct.mp3 || fail "$1: not the MP3 that lame.exe makes directly"
	rm -f out.mp3
	echo "$1: the MP3 that lame.exe makes directly"
}
# The guide's line for a ripper, with its placeholders filled in as the ripper fills them.
guide_line() {  # guide, label, then %placeholder=value pairs
	local line
	line=$(grep -F -- "$2" <<<"$1" | head -n 1 | sed 's/^ *//')
	line=$(sed 's/^ *//' <<<"${line#"$2"}")
	shift 2
	for pair in "$@"; do
		line=${line//"${pair%%=*}"/"${pair#*=}"}
	done
	echo "$line"
}
# Each ripper line of the installed guide, from the installed folder, with the options lines that
# lame-kelpa.cfg and kelpa.cfg hold.
rippers() {  # folder, lame-kelpa.cfg's line, kelpa.cfg's line (by default the same)
	local folder=$1 options=$2 own=${3:-$2} guide program parameters line words tags
	guide=$(tr -d '\r' <"$folder/README.txt")
	# foobar2000: the Encoder file as the guide names it, the sound on standard input.
	program=$(guide_line "$guide" 'Encoder file:' 'C:\Users\YOU'="$(variable USERPROFILE)")
	[ "$folder" != "$user_folder" ] || [ "$(winepath -u "$program")" = "$folder/lame-kelpa.exe" ] ||
		fail "the guide's Encoder file, $program, is not the installed lame-kelpa.exe"
	parameters=$(guide_line "$guide" 'Parameters:' %d="$out")
	read -r -a words <<<"$parameters"
	quiet "foobar2000's lame-kelpa.exe" wine "$folder/lame-kelpa.exe" "${words[@]}" <"$track.wav"
	eval "words=($options)"
	direct "$folder" - -S "${words[@]}"
	same "foobar2000 from $(win "$folder") ($options)"
	# Exact Audio Copy, lame-kelpa.exe with EAC's own line: the tags are EAC's.
	line=$(guide_line "$guide" '-V 2 --tt' %title%="Caf$(printf '\303\251') & Co" %artist%=Bj$(printf '\303\266')rk \
		%albumtitle%=Debut %year%=1993 %tracknr%=1 %source%="\"$wav\"" %dest%="\"$out\"")
	eval "words=(-V 2 --tt $line)"
	quiet "EAC's lame-kelpa.exe" wine "$folder/lame-kelpa.exe" "${words[@]}" </dev/null
	tags=("${words[@]:2:${#words[@]}-4}")
	eval "words=($options)"
	direct "$folder" "$wav" "${tags[@]}" "${words[@]}"
	same "Exact Audio Copy with lame-kelpa.exe from $(win "$folder") ($options)"
	# Exact Audio Copy with kelpa.exe: the two names only.
	grep -qF '%source% %dest%' <<<"$guide" || fail "the guide does not show %source% %dest%"
	quiet "EAC's kelpa.exe" wine "$folder/kelpa.exe" "$wav" "$out" </dev/null
	eval "words=($own)"
	direct "$folder" "$wav" "${words[@]}"
	same "Exact Audio Copy with kelpa.exe from $(win "$folder") ($own)"
}

echo "== For the user alone (/CURRENTUSER: under Wine every user is an administrator)"
install '/CURRENTUSER /OPTIONS="-b 320"'
expect_files "$user_folder"
[ ! -e "$all_folder" ] || fail "a user's install wrote into $all_folder"
expect_options "$user_folder/kelpa.cfg" "-b 320"
expect_options "$user_folder/lame-kelpa.cfg" "-b 320"
expect_menu "$user_menu" "$user_folder"
expect_entry HKCU "$user_folder"
[ -z "$(value HKLM DisplayName)" ] || fail "a user's install wrote the Apps entry for all users"
echo "installed into $(win "$user_folder"), options -b 320, Start menu, Apps entry in HKCU"
rippers "$user_folder" "-b 320"

echo "== Upgrade over edited options"
# Edited in Notepad, saved as ANSI; and an older program to be replaced.
printf -- '-V 0\r\n' >"$user_folder/lame-kelpa.cfg"
echo old >"$user_folder/kelpa.exe"
install /CURRENTUSER
expect_files "$user_folder"
cmp -s "$user_folder/lame-kelpa.cfg" <(printf -- '-V 0\r\n') || fail "the upgrade changed the edited lame-kelpa.cfg"
expect_options "$user_folder/kelpa.cfg" "-b 320"
echo "upgraded: kelpa.exe replaced, lame-kelpa.cfg (-V 0) and kelpa.cfg (-b 320) kept"
rippers "$user_folder" "-V 0" "-b 320"
# Options given on the command line replace them, as asked.
install '/CURRENTUSER /OPTIONS='"'"'-V 2 --tc "Ripped by Tom & Jerry"'"'"
expect_options "$user_folder/lame-kelpa.cfg" '-V 2 --tc "Ripped by Tom & Jerry"'
expect_options "$user_folder/kelpa.cfg" '-V 2 --tc "Ripped by Tom & Jerry"'
echo "an upgrade with /OPTIONS= writes them"
rippers "$user_folder" '-V 2 --tc "Ripped by Tom & Jerry"'

echo "== Uninstall, for the user"
printf -- '-b 128\r\n' >"$user_folder/lame.cfg"  # the user's own
typed "\"$(win "$user_folder/uninstall.exe")\" /S" || fail "uninstall: status $?"
[ "$(ls "$user_folder")" = lame.cfg ] || fail "uninstalled: $(win "$user_folder") holds $(ls "$user_folder" | tr '\n' ' ')"
# The folder stays for the user's file; the user removes both.
rm "$user_folder/lame.cfg"
rmdir "$user_folder"
expect_gone HKCU "$user_folder" "$user_menu"
[ -f "$track.wav" ] || fail "the uninstaller took the user's music"
echo "uninstalled: nothing left but the user's lame.cfg and music"

echo "== The options page, as a user fills it"
# Under a virtual X server: the installer's window found by its title, the line typed over the
# one it shows, Enter for Install (the guide's steps 4 and 5).
if command -v xvfb-run >/dev/null && command -v xdotool >/dev/null; then
	cat >"$scratch/page.sh" <<'PAGE'
wine "$1" /CURRENTUSER </dev/null >/dev/null 2>&1 &
window=$(timeout 60 xdotool search --sync --name "^kelpa $2\$" | head -n 1)
[ -n "$window" ] || exit 1
xdotool windowfocus --sync "$window"
[ -z "$3" ] || xdotool type --delay 20 -- "$3"
xdotool key Return
wineserver -w
PAGE
	version=$(strings -a -el "$installer" | sed -n 's/^kelpa \([0-9][0-9.]*\) installer$/\1/p' | head -n 1)
	# Nothing typed: the line shown, -V 2.
	for typed_line in '' '-b 192 --tc "Tom & Jerry"'; do
		xvfb-run -a -s "-screen 0 800x600x24" sh "$scratch/page.sh" "$installer" "$version" "$typed_line" ||
			fail "the options page did not show"
		expect_files "$user_folder"
		expect_options "$user_folder/lame-kelpa.cfg" "${typed_line:--V 2}"
		expect_options "$user_folder/kelpa.cfg" "${typed_line:--V 2}"
		echo "the options page: ${typed_line:-nothing} typed, Enter: installed with ${typed_line:--V 2}"
		typed "\"$(win "$user_folder/uninstall.exe")\" /S" || fail "uninstall: status $?"
		expect_gone HKCU "$user_folder" "$user_menu"
	done
else
	echo "SKIPPED: the options page (needs xvfb-run and xdotool)"
fi

echo "== For all users (as an administrator: the default under Wine, and /ALLUSERS)"
for switch in "" /ALLUSERS; do
	install "$switch /OPTIONS=\"-b 256\""
	expect_files "$all_folder"
	[ ! -e "$user_folder" ] || fail "an install for all users wrote into $user_folder"
	expect_options "$all_folder/lame-kelpa.cfg" "-b 256"
	expect_menu "$all_menu" "$all_folder"
	expect_entry HKLM "$all_folder"
	[ -z "$(value HKCU DisplayName)" ] || fail "an install for all users wrote the Apps entry for the user"
	echo "installed (/S $switch) into $(win "$all_folder"), Start menu for all, Apps entry in HKLM"
	rippers "$all_folder" "-b 256"
	typed "\"$(win "$all_folder/uninstall.exe")\" /S" || fail "uninstall: status $?"
	expect_gone HKLM "$all_folder" "$all_menu"
	echo "uninstalled for all users: nothing left"
done
echo "the installer is good"

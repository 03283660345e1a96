#!/usr/bin/env bash
# kelpa's Windows installer under Wine, run silently as a user and as an administrator would run
# it: the files and the options where they belong, the Start menu, the entry of Settings' Apps in
# the registry, an encode through each of the guide's ripper lines from the installed folder (each
# MP3 byte for byte what the installed lame.exe makes when run directly with the options that
# kelpa was to choose: kelpa.cfg's for both programs), upgrades over edited options (kept) and
# over an install of its own folder (/D=, kept), /OPTIONS= as cmd.exe and PowerShell quote it,
# and the uninstaller (silent: nothing of kelpa left but the options and what the user made; no
# folder of its own left in %TEMP%); the options page and the last page, under a virtual X server
# (screenshots of each page kept where KELPA_SCREENSHOTS names a folder). Under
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
	local what=$1 status=0 attempt
	shift
	# A program that fails without a word did not start: under load Wine's loader may fail a new
	# process for a moment (lame.exe, kelpa.exe and cmd.exe always say why they fail). Tried again.
	for attempt in 1 2 3; do
		status=0
		"$@" >/dev/null 2>"$scratch/stderr" || status=$?
		[ "$status" -ne 0 ] && [ ! -s "$scratch/stderr" ] || break
	done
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
# copy of itself), and first for every program run before it: Wine lets go of a program's file
# only once it has ended the process, which under load comes later, and an installer could not
# replace kelpa.exe while the ripper that ran it still held it.
typed() {  # line
	printf '@%s\r\nexit /b %%ERRORLEVEL%%\r\n' "$1" >"$scratch/typed.bat"
	local status=0
	wineserver -w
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
installed=(LAME-COPYING.txt LICENSE README.txt kelpa.cfg kelpa.exe kelpa.html lame-kelpa.exe lame.exe
	uninstall.exe)
expect_files() {  # folder
	[ "$(cd "$1" && ls | LC_ALL=C sort | tr '\n' ' ')" = "${installed[*]} " ] ||
		fail "$1 holds: $(ls "$1" | tr '\n' ' ')"
	cmp -s "$1/kelpa.exe" "$1/lame-kelpa.exe" || fail "$1: lame-kelpa.exe is not kelpa.exe"
}
expect_menu() {  # folder of shortcuts, kelpa's folder
	local link
	for link in "kelpa options" "kelpa guide" "kelpa manual"; do
		[ -f "$1/$link.lnk" ] || fail "no Start menu shortcut $link in $1"
	done
	[ "$(ls "$1" | wc -l)" -eq 3 ] || fail "the Start menu holds: $(ls "$1" | tr '\n' ' ')"
	grep -qaF "$(win "$2/kelpa.cfg")" <(strings -a -el "$1/kelpa options.lnk"; strings -a "$1/kelpa options.lnk") ||
		fail "the shortcut kelpa options does not open kelpa.cfg"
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
# A silent uninstall keeps the options and the user's own files, and with them the folder; the test
# then removes them, and nothing of kelpa may be left.
uninstall_silently() {  # root, folder, menu, then the user's own files
	local root=$1 folder=$2 menu=$3
	shift 3
	typed "\"$(win "$folder/uninstall.exe")\" /S" || fail "uninstall: status $?"
	[ "$(LC_ALL=C ls "$folder" | tr '\n' ' ')" = "$(printf '%s\n' kelpa.cfg "$@" | LC_ALL=C sort | tr '\n' ' ')" ] ||
		fail "uninstalled: $(win "$folder") holds $(ls "$folder" | tr '\n' ' ')"
	(cd "$folder" && rm kelpa.cfg "$@")
	rmdir "$folder"
	expect_gone "$root" "$folder" "$menu"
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
# lame-kelpa.exe and kelpa.exe read (kelpa.cfg's for both, unless lame-kelpa.cfg is there).
rippers() {  # folder, lame-kelpa.exe's line, kelpa.exe's line (by default the same)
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

temp=$(winepath -u "$(variable TEMP)")
echo "== For the user alone (/CURRENTUSER: under Wine every user is an administrator)"
install '/CURRENTUSER /OPTIONS="-b 320"'
expect_files "$user_folder"
[ ! -e "$all_folder" ] || fail "a user's install wrote into $all_folder"
expect_options "$user_folder/kelpa.cfg" "-b 320"
expect_menu "$user_menu" "$user_folder"
expect_entry HKCU "$user_folder"
[ -z "$(value HKLM DisplayName)" ] || fail "a user's install wrote the Apps entry for all users"
echo "installed into $(win "$user_folder"), options -b 320 in kelpa.cfg alone, Start menu, Apps entry in HKCU"
rippers "$user_folder" "-b 320"

echo "== Upgrade over edited options"
# Edited in Notepad, saved as ANSI; an older program to be replaced; and the lame-kelpa.cfg of
# an older installer, the same as its kelpa.cfg was: one file sets both now.
printf -- '-V 0\r\n' >"$user_folder/kelpa.cfg"
cp "$user_folder/kelpa.cfg" "$user_folder/lame-kelpa.cfg"
echo old >"$user_folder/kelpa.exe"
install /CURRENTUSER
expect_files "$user_folder"
cmp -s "$user_folder/kelpa.cfg" <(printf -- '-V 0\r\n') || fail "the upgrade changed the edited kelpa.cfg"
echo "upgraded: kelpa.exe replaced, kelpa.cfg (-V 0) kept, an older lame-kelpa.cfg with the same line gone"
rippers "$user_folder" "-V 0"
# A lame-kelpa.cfg of the user's own line stays, and lame-kelpa.exe reads it...
printf -- '-b 128\r\n' >"$user_folder/lame-kelpa.cfg"
install /CURRENTUSER
[ -f "$user_folder/lame-kelpa.cfg" ] || fail "the upgrade removed a lame-kelpa.cfg of another line"
rippers "$user_folder" "-b 128" "-V 0"
echo "upgraded: a lame-kelpa.cfg of its own line kept"
# ...until options are given: they set every program.
install '/CURRENTUSER /OPTIONS='"'"'-V 2 --tc "Ripped by Tom & Jerry"'"'"
expect_files "$user_folder"
expect_options "$user_folder/kelpa.cfg" '-V 2 --tc "Ripped by Tom & Jerry"'
echo "an upgrade with /OPTIONS= writes them, for both programs"
rippers "$user_folder" '-V 2 --tc "Ripped by Tom & Jerry"'
# As PowerShell 7.3 and later pass /OPTIONS="..." (and a double quote inside it), and as cmd.exe
# passes it quoted whole.
for switch in '"/OPTIONS=-b 256"' '"/OPTIONS=-V 2 --tc \"Tom and Jerry\""' '/OPTIONS=-b 192'; do
	install "/CURRENTUSER $switch"
	line=${switch#*=}
	line=${line%\"}
	line=${line//\\\"/\"}
	expect_options "$user_folder/kelpa.cfg" "$line"
	echo "$switch: $line"
done

echo "== Uninstall, for the user"
printf -- '-b 128\r\n' >"$user_folder/lame.cfg"  # the user's own
# The folder stays for the options and the user's file; the user removes them.
uninstall_silently HKCU "$user_folder" "$user_menu" lame.cfg
[ -f "$track.wav" ] || fail "the uninstaller took the user's music"
leftover=$(cd "$temp" && ls -d ./*.tmp 2>/dev/null || true)
[ -z "$leftover" ] || fail "left in %TEMP%: $leftover"
echo "uninstalled silently: nothing left but the options, the user's lame.cfg and music; nothing in %TEMP%"

echo "== An upgrade goes where kelpa is"
elsewhere=$scratch/elsewhere/kelpa
install "/CURRENTUSER /OPTIONS=\"-b 320\" /D=$(win "$elsewhere")"
expect_files "$elsewhere"
install /CURRENTUSER
expect_files "$elsewhere"
[ ! -e "$user_folder" ] || fail "the upgrade installed a second copy in $(win "$user_folder")"
expect_entry HKCU "$elsewhere"
expect_options "$elsewhere/kelpa.cfg" "-b 320"
uninstall_silently HKCU "$elsewhere" "$user_menu"
echo "installed with /D= into $(win "$elsewhere"), upgraded there"

echo "== The options page and the last page, as a user fills them"
# Under a virtual X server: the installer's window found by its title, the line typed over the
# one it shows, Enter for Install (the guide's steps 4 and 5); the last page names the folder and
# opens the guide (Notepad, found by its title and closed), Enter for Close.
if command -v xvfb-run >/dev/null && command -v xdotool >/dev/null; then
	cat >"$scratch/page.sh" <<'PAGE'
shot() { [ -z "$KELPA_SCREENSHOTS" ] || xwd -root -silent >"$KELPA_SCREENSHOTS/$1.xwd"; }
wine "$1" /CURRENTUSER </dev/null >/dev/null 2>&1 &
window=$(timeout 60 xdotool search --sync --name "^kelpa $2\$" | head -n 1)
[ -n "$window" ] || exit 1
xdotool windowfocus --sync "$window"
sleep 1
shot "options-page$4"
[ -z "$3" ] || xdotool type --delay 20 -- "$3"
[ "$3" != "-" ] || xdotool key BackSpace
xdotool key Return
# The last page: its Close button has the focus.
timeout 60 sh -c 'until xdotool search --name "^kelpa $0\$" getwindowname >/dev/null 2>&1 && [ -f "$1" ]; do sleep 1; done' "$2" "$5" || exit 2
sleep 2
shot "last-page$4"
xdotool windowfocus --sync "$window"
xdotool key Return
guide=$(timeout 60 xdotool search --sync --name "README" | head -n 1)
[ -n "$guide" ] || exit 3
shot "guide$4"
wine taskkill /f /im notepad.exe >/dev/null 2>&1
wineserver -w
PAGE
	version=$(strings -a -el "$installer" | sed -n 's/^kelpa \([0-9][0-9.]*\) installer$/\1/p' | head -n 1)
	# Nothing typed: the line shown, -V 2; the line emptied: an empty line, the default.
	n=0
	for typed_line in '' '-b 192 --tc "Tom & Jerry"' '-'; do
		n=$((n + 1))
		status=0
		KELPA_SCREENSHOTS=${KELPA_SCREENSHOTS:-} xvfb-run -a -s "-screen 0 800x600x24" \
			sh "$scratch/page.sh" "$installer" "$version" "$typed_line" "-$n" "$user_folder/uninstall.exe" || status=$?
		[ "$status" -ne 1 ] || fail "the options page did not show"
		[ "$status" -ne 2 ] || fail "the last page did not show"
		[ "$status" -ne 3 ] || fail "the last page did not open the guide"
		expect_files "$user_folder"
		case $typed_line in
		'') line='-V 2' ;;
		-) line='' ;;
		*) line=$typed_line ;;
		esac
		expect_options "$user_folder/kelpa.cfg" "$line"
		case $typed_line in
		'') what='nothing typed' ;;
		-) what='the line emptied' ;;
		*) what="$typed_line typed" ;;
		esac
		echo "the options page: $what, Enter: installed with '$line'; the last page opened the guide"
		uninstall_silently HKCU "$user_folder" "$user_menu"
	done
	# Uninstalling with its window asks about the options: Enter keeps them (No is the default
	# button), Y deletes them; Enter again closes the window.
	cat >"$scratch/uninstall.sh" <<'UNINSTALL'
wine "$1" </dev/null >/dev/null 2>&1 &
timeout 60 xdotool search --sync --name "^kelpa Uninstall" >/dev/null || exit 1
sleep 3
[ -z "$KELPA_SCREENSHOTS" ] || xwd -root -silent >"$KELPA_SCREENSHOTS/uninstall-$2.xwd"
xdotool key "$2"
sleep 3
xdotool key Return
wineserver -w
UNINSTALL
	for answer in Return y; do
		install '/CURRENTUSER /OPTIONS="-V 1"'
		xvfb-run -a -s "-screen 0 800x600x24" sh "$scratch/uninstall.sh" "$user_folder/uninstall.exe" "$answer" ||
			fail "the uninstaller's window did not show"
		if [ "$answer" = y ]; then
			[ ! -e "$user_folder" ] || fail "uninstalled, asked to delete the options: $(ls "$user_folder")"
			echo "uninstalled with its window, Yes: the options deleted too"
		else
			[ "$(ls "$user_folder")" = kelpa.cfg ] || fail "uninstalled, No: $(win "$user_folder") holds $(ls "$user_folder")"
			rm "$user_folder/kelpa.cfg"
			rmdir "$user_folder"
			echo "uninstalled with its window, Enter (No): the options kept"
		fi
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
	expect_options "$all_folder/kelpa.cfg" "-b 256"
	expect_menu "$all_menu" "$all_folder"
	expect_entry HKLM "$all_folder"
	[ -z "$(value HKCU DisplayName)" ] || fail "an install for all users wrote the Apps entry for the user"
	echo "installed (/S $switch) into $(win "$all_folder"), Start menu for all, Apps entry in HKLM"
	rippers "$all_folder" "-b 256"
	uninstall_silently HKLM "$all_folder" "$all_menu"
	echo "uninstalled silently for all users: nothing left but the options"
done
echo "the installer is good"

; kelpa's Windows installer (NSIS): for the user who runs it without an administrator's prompt,
; into %LOCALAPPDATA%\Programs\kelpa, or for all users into Program Files when run as an
; administrator. It asks for the options line once, writes it to kelpa.cfg, which kelpa.exe and
; lame-kelpa.exe both read, and keeps the user's on an upgrade.
; makensis -DVERSION=x.y.z -DSTAGE=folder -DOUTFILE=file -DICON=kelpa.ico kelpa.nsi; the stage is
; what the Windows build installs (cmake --install), lame.exe with it.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
; No prompt for anyone: an administrator gets all users by running it as one.
RequestExecutionLevel user
ManifestDPIAware true
; kelpa.exe's, drawn by package/icon.py.
Icon "${ICON}"
UninstallIcon "${ICON}"

!include LogicLib.nsh
!include FileFunc.nsh
!include nsDialogs.nsh
!include WinMessages.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\kelpa"
; Status of a run that needs an administrator (ERROR_ELEVATION_REQUIRED).
!define NEEDS_ADMINISTRATOR 740

Name "kelpa"
Caption "kelpa ${VERSION}"
OutFile "${OUTFILE}"
BrandingText "kelpa ${VERSION}"
AutoCloseWindow true
ShowInstDetails hide
ShowUninstDetails hide
InstallButtonText "Install"

VIProductVersion "${VERSION}.0"
VIAddVersionKey ProductName "kelpa"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey FileDescription "kelpa ${VERSION} installer"
VIAddVersionKey LegalCopyright "kelpa: MIT licence; LAME: GNU LGPL"

Var AllUsers      ; 1: Program Files and HKLM; 0: the user's own
Var Options       ; the options line to write; empty: keep the files there are
Var OptionsGiven  ; 1 when /OPTIONS= named it
Var Field
Var OpenGuide     ; the last page's box

Page custom OptionsPage OptionsPageLeave
Page instfiles
Page custom DonePage DonePageLeave
UninstPage instfiles

; $0: 1 in a process with an administrator's rights. IsUserAnAdmin asks the process's own token,
; in which an administrator who did not choose "Run as administrator" is not one.
!macro IsAdministrator
	System::Call 'shell32::IsUserAnAdmin() i .r0'
	${If} $0 != 0
		StrCpy $0 1
	${EndIf}
!macroend
Function IsAdministrator
	!insertmacro IsAdministrator
FunctionEnd

Function .onInit
	SetRegView 64
	${GetParameters} $R0
	Call IsAdministrator
	StrCpy $AllUsers $0
	ClearErrors
	${GetOptions} $R0 "/CURRENTUSER" $R1
	${IfNot} ${Errors}
		StrCpy $AllUsers 0
	${EndIf}
	ClearErrors
	${GetOptions} $R0 "/ALLUSERS" $R1
	${IfNot} ${Errors}
		${If} $0 != 1
			IfSilent +2
			MessageBox MB_ICONSTOP "Installing kelpa for all users needs an administrator: right-click the installer, Run as administrator."
			SetErrorLevel ${NEEDS_ADMINISTRATOR}
			Quit
		${EndIf}
		StrCpy $AllUsers 1
	${EndIf}
	${If} $AllUsers == 1
		SetShellVarContext all
		StrCpy $R2 "$PROGRAMFILES64\kelpa"
	${Else}
		SetShellVarContext current
		StrCpy $R2 "$LOCALAPPDATA\Programs\kelpa"
	${EndIf}
	; /D= (NSIS's own switch) chooses another folder; else an upgrade goes where kelpa is.
	${If} $INSTDIR == ""
		ReadRegStr $INSTDIR SHCTX "${UNINSTALL_KEY}" "InstallLocation"
	${EndIf}
	${If} $INSTDIR == ""
		StrCpy $INSTDIR $R2
	${EndIf}
	StrCpy $Options ""
	StrCpy $OptionsGiven 0
	Call OptionsSwitch
	${If} $OptionsGiven == 0
	${AndIfNot} ${FileExists} "$INSTDIR\kelpa.cfg"
		StrCpy $Options "-V 2"
	${EndIf}
FunctionEnd

; $Options and $OptionsGiven from /OPTIONS= in the command line $R0, however the shell quoted
; it: /OPTIONS="-V 0" or /OPTIONS='-V 0' (cmd.exe, Windows PowerShell), and "/OPTIONS=-V 0" quoted
; whole, with \" for a double quote inside (PowerShell 7.3 and later), which GetOptions misses.
Function OptionsSwitch
	StrCpy $1 0
	${Do}
		StrCpy $2 $R0 10 $1
		${If} $2 == ""
		${OrIf} $2 == '"/OPTIONS='
			${ExitDo}
		${EndIf}
		IntOp $1 $1 + 1
	${Loop}
	${If} $2 == ""
		ClearErrors
		${GetOptions} $R0 "/OPTIONS=" $Options
		${IfNot} ${Errors}
			StrCpy $OptionsGiven 1
		${EndIf}
		Return
	${EndIf}
	IntOp $1 $1 + 10
	${Do}
		StrCpy $2 $R0 1 $1
		StrCpy $3 $R0 2 $1
		${If} $2 == ""
		${OrIf} $2 == '"'
			${ExitDo}
		${EndIf}
		${If} $3 == '\"'
			StrCpy $2 '"'
			IntOp $1 $1 + 1
		${EndIf}
		StrCpy $Options "$Options$2"
		IntOp $1 $1 + 1
	${Loop}
	StrCpy $OptionsGiven 1
FunctionEnd

Function OptionsPage
	; An upgrade keeps the options the user has; the page is for a first install.
	${If} $OptionsGiven == 0
	${AndIf} ${FileExists} "$INSTDIR\kelpa.cfg"
		Abort
	${EndIf}
	nsDialogs::Create 1018
	Pop $0
	${NSD_CreateLabel} 0 0 100% 36u "Your options for LAME: one line, used for every MP3 that kelpa makes, whatever options your ripper passes. For example -V 0 (better), -V 2 (the usual), -b 320 (constant bit rate). Left empty, LAME's --alt-preset standard."
	Pop $0
	${NSD_CreateText} 0 42u 100% 12u $Options
	Pop $Field
	${NSD_CreateLabel} 0 62u 100% 48u "kelpa will be installed into $INSTDIR.$\r$\n$\r$\nThe line goes into kelpa.cfg there, which kelpa.exe and lame-kelpa.exe both read. Change it later from the Start menu: kelpa options."
	Pop $0
	GetDlgItem $0 $HWNDPARENT 1
	SendMessage $0 ${WM_SETTEXT} 0 "STR:Install"
	; What the user types replaces the line, and Enter installs.
	${NSD_SetFocus} $Field
	SendMessage $Field ${EM_SETSEL} 0 -1
	nsDialogs::Show
FunctionEnd

Function OptionsPageLeave
	${NSD_GetText} $Field $Options
	StrCpy $OptionsGiven 1
FunctionEnd

; The last page: where kelpa is, and the guide, which says what to do next.
Function DonePage
	nsDialogs::Create 1018
	Pop $0
	${NSD_CreateLabel} 0 0 100% 36u "kelpa is installed in $INSTDIR.$\r$\n$\r$\nThe guide (kelpa guide in the Start menu) says how to set up your ripper."
	Pop $0
	${NSD_CreateCheckbox} 0 42u 100% 12u "Open the guide"
	Pop $OpenGuide
	${NSD_Check} $OpenGuide
	GetDlgItem $0 $HWNDPARENT 1
	SendMessage $0 ${WM_SETTEXT} 0 "STR:Close"
	; Nothing to go back to, nothing to cancel.
	GetDlgItem $0 $HWNDPARENT 3
	ShowWindow $0 ${SW_HIDE}
	GetDlgItem $0 $HWNDPARENT 2
	ShowWindow $0 ${SW_HIDE}
	nsDialogs::Show
FunctionEnd

Function DonePageLeave
	${NSD_GetState} $OpenGuide $0
	${If} $0 == ${BST_CHECKED}
		ExecShell "open" "$INSTDIR\README.txt"
	${EndIf}
FunctionEnd

; The options line, as Notepad's "Unicode" saves it: any character of the line survives.
!macro WriteOptions file
	FileOpen $0 "${file}" w
	FileWriteUTF16LE /BOM $0 "$Options$\r$\n"
	FileClose $0
!macroend

; Earlier versions wrote lame-kelpa.cfg beside kelpa.cfg, and lame-kelpa.exe reads its own file
; where there is one. The same line as kelpa.cfg's, or options given now: it goes, and kelpa.cfg
; sets both. A line of the user's own stays, as a second ripper's file does.
Function OneOptionsFile
	${IfNot} ${FileExists} "$INSTDIR\lame-kelpa.cfg"
		Return
	${EndIf}
	${If} $OptionsGiven == 1
		Delete "$INSTDIR\lame-kelpa.cfg"
		Return
	${EndIf}
	FileOpen $0 "$INSTDIR\kelpa.cfg" r
	FileOpen $1 "$INSTDIR\lame-kelpa.cfg" r
	${Do}
		ClearErrors
		FileReadByte $0 $2
		${If} ${Errors}
			StrCpy $2 end
		${EndIf}
		ClearErrors
		FileReadByte $1 $3
		${If} ${Errors}
			StrCpy $3 end
		${EndIf}
		${If} $2 != $3
		${OrIf} $2 == end
			${ExitDo}
		${EndIf}
	${Loop}
	FileClose $0
	FileClose $1
	${If} $2 == $3
		Delete "$INSTDIR\lame-kelpa.cfg"
	${EndIf}
FunctionEnd

Section
	; One short line while the files go in: a path would be cut at the window's edge.
	DetailPrint "Installing kelpa..."
	SetDetailsPrint none
	SetOutPath "$INSTDIR"
	File "${STAGE}\kelpa.exe"
	File "${STAGE}\lame-kelpa.exe"
	File "${STAGE}\lame.exe"
	File "${STAGE}\LAME-COPYING.txt"
	File "${STAGE}\LICENSE"
	File "${STAGE}\README.txt"
	File "${STAGE}\kelpa.html"
	; The options file that is there stays, unless options were given.
	${If} $OptionsGiven == 1
	${OrIfNot} ${FileExists} "$INSTDIR\kelpa.cfg"
		!insertmacro WriteOptions "$INSTDIR\kelpa.cfg"
	${EndIf}
	Call OneOptionsFile
	WriteUninstaller "$INSTDIR\uninstall.exe"

	CreateDirectory "$SMPROGRAMS\kelpa"
	Delete "$SMPROGRAMS\kelpa\kelpa options for kelpa.exe.lnk"
	CreateShortcut "$SMPROGRAMS\kelpa\kelpa options.lnk" "$WINDIR\notepad.exe" '"$INSTDIR\kelpa.cfg"'
	CreateShortcut "$SMPROGRAMS\kelpa\kelpa guide.lnk" "$INSTDIR\README.txt"
	CreateShortcut "$SMPROGRAMS\kelpa\kelpa manual.lnk" "$INSTDIR\kelpa.html"

	; Settings, Apps.
	WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayName" "kelpa"
	WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
	WriteRegStr SHCTX "${UNINSTALL_KEY}" "Publisher" "kelpa developers"
	WriteRegStr SHCTX "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kelpa.exe"
	WriteRegStr SHCTX "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
	WriteRegStr SHCTX "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
	WriteRegStr SHCTX "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
	WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoModify" 1
	WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "NoRepair" 1
	${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
	WriteRegDWORD SHCTX "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function un.onInit
	SetRegView 64
	; The uninstaller lies in the folder it removes; all users' when HKLM's entry names that folder.
	ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
	${If} $0 == $INSTDIR
		Call un.IsAdministrator
		${If} $0 != 1
			IfSilent +2
			MessageBox MB_ICONSTOP "kelpa is installed for all users: removing it needs an administrator."
			SetErrorLevel ${NEEDS_ADMINISTRATOR}
			Quit
		${EndIf}
		SetShellVarContext all
	${Else}
		SetShellVarContext current
	${EndIf}
FunctionEnd

Function un.IsAdministrator
	!insertmacro IsAdministrator
FunctionEnd

; What the installer put there, and nothing else: a file of the user's keeps the folder.
Section Uninstall
	DetailPrint "Removing kelpa..."
	SetDetailsPrint none
	Delete "$INSTDIR\kelpa.exe"
	Delete "$INSTDIR\lame-kelpa.exe"
	Delete "$INSTDIR\lame.exe"
	Delete "$INSTDIR\LAME-COPYING.txt"
	Delete "$INSTDIR\LICENSE"
	Delete "$INSTDIR\README.txt"
	Delete "$INSTDIR\kelpa.html"
	; The options are the user's: asked, they go; silently, they stay, and so does the folder.
	${If} ${FileExists} "$INSTDIR\kelpa.cfg"
	${OrIf} ${FileExists} "$INSTDIR\lame-kelpa.cfg"
		${IfNot} ${Silent}
			MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "Delete your options too (kelpa.cfg in $INSTDIR)? No keeps them there for a later install." IDNO keep
			Delete "$INSTDIR\kelpa.cfg"
			Delete "$INSTDIR\lame-kelpa.cfg"
		${EndIf}
	${EndIf}
keep:
	Delete "$INSTDIR\uninstall.exe"
	RMDir "$INSTDIR"
	Delete "$SMPROGRAMS\kelpa\kelpa options.lnk"
	Delete "$SMPROGRAMS\kelpa\kelpa guide.lnk"
	Delete "$SMPROGRAMS\kelpa\kelpa manual.lnk"
	RMDir "$SMPROGRAMS\kelpa"
	DeleteRegKey SHCTX "${UNINSTALL_KEY}"
	Call un.RemoveOwnCopy
SectionEnd

; The uninstaller runs as a copy of itself in a folder of %TEMP% (~nsu*.tmp), which NSIS leaves
; for a restart to remove. A command prompt without a window removes it once the copy has ended
; (two seconds on: it is the copy's last act).
Function un.RemoveOwnCopy
	${GetFileName} $EXEDIR $0
	StrCpy $0 $0 4
	${If} $0 != "~nsu"
		Return
	${EndIf}
	; Started in %TEMP%: a folder that a process stands in cannot be removed.
	SetOutPath "$TEMP"
	ExecShell "open" "$SYSDIR\cmd.exe" '/d /q /c ping -n 3 127.0.0.1 >nul & rd /s /q "$EXEDIR"' SW_HIDE
FunctionEnd

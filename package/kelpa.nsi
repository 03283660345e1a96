; kelpa's Windows installer (NSIS): for the user who runs it without an administrator's prompt,
; into %LOCALAPPDATA%\Programs\kelpa, or for all users into Program Files when run as an
; administrator. It asks for the options line once and keeps the user's on an upgrade.
; makensis -DVERSION=x.y.z -DSTAGE=folder -DOUTFILE=file kelpa.nsi; the stage is what the Windows
; build installs (cmake --install), lame.exe with it.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
; No prompt for anyone: an administrator gets all users by running it as one.
RequestExecutionLevel user
ManifestDPIAware true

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

Page custom OptionsPage OptionsPageLeave
Page instfiles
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
	; /D= (NSIS's own switch) chooses another folder.
	${If} $INSTDIR == ""
		StrCpy $INSTDIR $R2
	${EndIf}
	StrCpy $Options ""
	StrCpy $OptionsGiven 0
	ClearErrors
	${GetOptions} $R0 "/OPTIONS=" $R1
	${IfNot} ${Errors}
		StrCpy $Options $R1
		StrCpy $OptionsGiven 1
	${ElseIfNot} ${FileExists} "$INSTDIR\lame-kelpa.cfg"
		StrCpy $Options "-V 2"
	${EndIf}
FunctionEnd

Function OptionsPage
	; An upgrade keeps the options the user has; the page is for a first install.
	${If} $OptionsGiven == 0
	${AndIf} ${FileExists} "$INSTDIR\lame-kelpa.cfg"
		Abort
	${EndIf}
	nsDialogs::Create 1018
	Pop $0
	${NSD_CreateLabel} 0 0 100% 36u "Your options for LAME: one line, used for every MP3 that kelpa makes, whatever options your ripper passes. For example -V 0 (better), -V 2 (the usual), -b 320 (constant bit rate)."
	Pop $0
	${NSD_CreateText} 0 42u 100% 12u $Options
	Pop $Field
	${NSD_CreateLabel} 0 62u 100% 36u "Installed into $INSTDIR. Change the options later from the Start menu: kelpa options."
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

; The options line, as Notepad's "Unicode" saves it: any character of the line survives.
!macro WriteOptions file
	FileOpen $0 "${file}" w
	FileWriteUTF16LE /BOM $0 "$Options$\r$\n"
	FileClose $0
!macroend

Section
	SetOutPath "$INSTDIR"
	File "${STAGE}\kelpa.exe"
	File "${STAGE}\lame-kelpa.exe"
	File "${STAGE}\lame.exe"
	File "${STAGE}\LAME-COPYING.txt"
	File "${STAGE}\LICENSE"
	File "${STAGE}\README.txt"
	File "${STAGE}\kelpa.html"
	; Each options file that is there stays, unless options were given.
	${If} $OptionsGiven == 1
	${OrIfNot} ${FileExists} "$INSTDIR\kelpa.cfg"
		!insertmacro WriteOptions "$INSTDIR\kelpa.cfg"
	${EndIf}
	${If} $OptionsGiven == 1
	${OrIfNot} ${FileExists} "$INSTDIR\lame-kelpa.cfg"
		!insertmacro WriteOptions "$INSTDIR\lame-kelpa.cfg"
	${EndIf}
	WriteUninstaller "$INSTDIR\uninstall.exe"

	CreateDirectory "$SMPROGRAMS\kelpa"
	CreateShortcut "$SMPROGRAMS\kelpa\kelpa options.lnk" "$WINDIR\notepad.exe" '"$INSTDIR\lame-kelpa.cfg"'
	CreateShortcut "$SMPROGRAMS\kelpa\kelpa options for kelpa.exe.lnk" "$WINDIR\notepad.exe" '"$INSTDIR\kelpa.cfg"'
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
	Delete "$INSTDIR\kelpa.exe"
	Delete "$INSTDIR\lame-kelpa.exe"
	Delete "$INSTDIR\lame.exe"
	Delete "$INSTDIR\LAME-COPYING.txt"
	Delete "$INSTDIR\LICENSE"
	Delete "$INSTDIR\README.txt"
	Delete "$INSTDIR\kelpa.html"
	Delete "$INSTDIR\kelpa.cfg"
	Delete "$INSTDIR\lame-kelpa.cfg"
	Delete "$INSTDIR\uninstall.exe"
	RMDir "$INSTDIR"
	Delete "$SMPROGRAMS\kelpa\kelpa options.lnk"
	Delete "$SMPROGRAMS\kelpa\kelpa options for kelpa.exe.lnk"
	Delete "$SMPROGRAMS\kelpa\kelpa guide.lnk"
	Delete "$SMPROGRAMS\kelpa\kelpa manual.lnk"
	RMDir "$SMPROGRAMS\kelpa"
	DeleteRegKey SHCTX "${UNINSTALL_KEY}"
SectionEnd

; The per-user Windows installer: no elevation, into
; %LOCALAPPDATA%\Programs\Ostrel Agent, with a Start-menu shortcut and an
; entry in "Apps & features" (HKCU). scripts/release-windows.sh builds it
; from the files of the zip, with the version and the publisher of the CMake
; project:
;   makensis -DVERSION=1.0.0 -DVERSION4=1.0.0.0 -DPUBLISHER=... -DCOPYRIGHT=...
;            -DSTAGE=<the zip's folder> -DICON=<ostrel-agent.ico>
;            [-DSIGN=<command that signs the file it is given, in place>]
;            -DOUTFILE=<setup.exe> ostrel-agent.nsi
; /S installs and uninstalls silently. An upgrade installs over the old
; programs and keeps the pairing code and the settings.
Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma
ManifestDPIAware true

!ifdef SIGN
  ; The uninstaller as it is written, the installer when it is done.
  !uninstfinalize '${SIGN} "%1"'
  !finalize '${SIGN} "%1"'
!endif

!define PRODUCT "Ostrel Agent"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
; Where the agent keeps its state: the code under %LOCALAPPDATA%, the switch
; under HKCU\Software.
!define STATE_FOLDER "$LOCALAPPDATA\${PRODUCT}"
!define SETTINGS_KEY "Software\${PRODUCT}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION4}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${COPYRIGHT}"

!include MUI2.nsh
!include FileFunc.nsh

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN "$INSTDIR\ostrel-agent.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "German"

LangString RemoveCode ${LANG_ENGLISH} "Also remove the pairing code and the settings? Paired devices would then need a new code."
LangString RemoveCode ${LANG_GERMAN} "Auch den Kopplungscode und die Einstellungen entfernen? Gekoppelte Geräte bräuchten dann einen neuen Code."
LangString StillRunning ${LANG_ENGLISH} "${PRODUCT} is still running. Quit it from its tray icon, then try again."
LangString StillRunning ${LANG_GERMAN} "${PRODUCT} läuft noch. Beenden Sie es über sein Symbol im Infobereich und versuchen Sie es erneut."

; Ends the running agent of this user through its quit request (the window's
; "Quit"): the program's /quit asks it and waits until it has ended.
!macro EndRunningAgent un
Function ${un}EndRunningAgent
  IfFileExists "$INSTDIR\ostrel-agent.exe" 0 done
  ExecWait '"$INSTDIR\ostrel-agent.exe" /quit' $0
  StrCmp $0 0 done
  MessageBox MB_OK|MB_ICONSTOP "$(StillRunning)" /SD IDOK
  Abort
done:
FunctionEnd
!macroend
!insertmacro EndRunningAgent ""
!insertmacro EndRunningAgent "un."

Section
  SetShellVarContext current
  Call EndRunningAgent
  SetOutPath "$INSTDIR"
  File "${STAGE}/ostrel-agent.exe"
  File "${STAGE}/ostrel-agent-cli.exe"
  File "${STAGE}/libcrypto-3-x64.dll"
  File "${STAGE}/libssl-3-x64.dll"
  File "${STAGE}/THIRD-PARTY-NOTICES.txt"
  ; Installed by 1.0, now part of the notices.
  Delete "$INSTDIR\OpenSSL-LICENSE.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\ostrel-agent.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ostrel-agent.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  Call un.EndRunningAgent
  Delete "$INSTDIR\ostrel-agent.exe"
  Delete "$INSTDIR\ostrel-agent-cli.exe"
  Delete "$INSTDIR\libcrypto-3-x64.dll"
  Delete "$INSTDIR\libssl-3-x64.dll"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; "Launch at login" pointed at the program that is gone now.
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The code only when the user says so; a silent uninstall keeps it.
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "$(RemoveCode)" /SD IDNO IDNO keep
  Delete "${STATE_FOLDER}\code.bin"
  RMDir "${STATE_FOLDER}"
  DeleteRegKey HKCU "${SETTINGS_KEY}"
keep:
SectionEnd

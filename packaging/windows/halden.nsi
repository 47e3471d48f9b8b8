; Halden for Windows: Brimlet, Tamsel, brimlet-send, orvelctl and ORVEL.DLL.
; Made by scripts/package with makensis, which defines VERSION, WINBIN (the
; built programs), FILES (the example settings and licences) and OUTFILE.
; Silent with /S; /D=FOLDER picks the folder. The settings live in the
; user's own folder (%APPDATA%\Halden), where the programs start; the
; uninstaller leaves them.
Unicode true
!include "MUI2.nsh"

Name "Halden ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Halden"
InstallDirRegKey HKLM "Software\Halden" "InstallDir"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Halden"
!define SETTINGS "$APPDATA\Halden"

!insertmacro MUI_PAGE_LICENSE "${FILES}\licences\Halden.txt"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Halden (required)" SecMain
  SectionIn RO
  ; Shortcuts and settings are the current user's.
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${WINBIN}\Brimlet.exe"
  File "${WINBIN}\Tamsel.exe"
  File "${WINBIN}\brimlet-send.exe"
  File "${WINBIN}\orvelctl.exe"
  File "${WINBIN}\ORVEL.DLL"
  SetOutPath "$INSTDIR\licences"
  File "${FILES}\licences\*.*"
  SetOutPath "$INSTDIR\examples"
  File "${FILES}\examples\tamsel.ini.example"
  File "${FILES}\examples\Brimlet.ini.example"

  ; Each program starts in its settings folder; a first install puts the
  ; examples there, a later one leaves what the user made of them.
  CreateDirectory "${SETTINGS}\Tamsel"
  CreateDirectory "${SETTINGS}\Brimlet"
  IfFileExists "${SETTINGS}\Tamsel\tamsel.ini" +2 0
    CopyFiles /SILENT "$INSTDIR\examples\tamsel.ini.example" "${SETTINGS}\Tamsel\tamsel.ini"
  IfFileExists "${SETTINGS}\Brimlet\Brimlet.ini" +2 0
    CopyFiles /SILENT "$INSTDIR\examples\Brimlet.ini.example" "${SETTINGS}\Brimlet\Brimlet.ini"

  CreateDirectory "$SMPROGRAMS\Halden"
  SetOutPath "${SETTINGS}\Brimlet"
  CreateShortcut "$SMPROGRAMS\Halden\Brimlet.lnk" "$INSTDIR\Brimlet.exe"
  SetOutPath "${SETTINGS}\Tamsel"
  CreateShortcut "$SMPROGRAMS\Halden\Tamsel.lnk" "$INSTDIR\Tamsel.exe"
  SetOutPath "$INSTDIR"
  CreateShortcut "$SMPROGRAMS\Halden\Settings folder.lnk" "${SETTINGS}"
  CreateShortcut "$SMPROGRAMS\Halden\Uninstall Halden.lnk" "$INSTDIR\Uninstall.exe"

  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "Software\Halden" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Halden"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "the Halden project"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Brimlet.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; A shortcut in the user's Startup folder rather than a Run key: only a
; shortcut can say which folder Tamsel starts in, and tamsel.ini is read
; from there.
Section "Start Tamsel at log-on" SecAutostart
  SetShellVarContext current
  SetOutPath "${SETTINGS}\Tamsel"
  CreateShortcut "$SMSTARTUP\Tamsel.lnk" "$INSTDIR\Tamsel.exe"
SectionEnd

LangString DESC_SecMain ${LANG_ENGLISH} "The programs, ORVEL.DLL, the example settings and the licences."
LangString DESC_SecAutostart ${LANG_ENGLISH} "Tamsel starts when you log on (on a board)."
!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecMain} $(DESC_SecMain)
  !insertmacro MUI_DESCRIPTION_TEXT ${SecAutostart} $(DESC_SecAutostart)
!insertmacro MUI_FUNCTION_DESCRIPTION_END

Section "Uninstall"
  SetShellVarContext current
  Delete "$SMSTARTUP\Tamsel.lnk"
  RMDir /r "$SMPROGRAMS\Halden"
  Delete "$INSTDIR\Brimlet.exe"
  Delete "$INSTDIR\Tamsel.exe"
  Delete "$INSTDIR\brimlet-send.exe"
  Delete "$INSTDIR\orvelctl.exe"
  Delete "$INSTDIR\ORVEL.DLL"
  RMDir /r "$INSTDIR\licences"
  RMDir /r "$INSTDIR\examples"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\Halden"
  ; The settings in ${SETTINGS} stay: they are the user's.
SectionEnd

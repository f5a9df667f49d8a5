; The per-user installer of tarn for Windows, made by installer/windows/CMakeLists.txt:
;   makensis -DTARN_VERSION=x.y.z -DTARN_PRODUCT_NAME=... -DTARN_PROGRAMS_NSH=programs.nsh
;            -DTARN_SETUP_EXE=out/tarn-setup.exe tarn.nsi
; programs.nsh holds the macros TARN_INSTALL_PROGRAMS and TARN_DELETE_PROGRAMS, one line per
; program the build produced, so that this script ships whatever the build made and the
; uninstaller removes exactly that.
;
; Nothing here needs administrator rights: the files go below %LOCALAPPDATA%\Programs, every
; registry key below HKCU. /S installs (and uninstall.exe /S removes) without a window.
Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!ifndef TARN_VERSION | TARN_PRODUCT_NAME | TARN_PROGRAMS_NSH | TARN_SETUP_EXE
  !error "define TARN_VERSION, TARN_PRODUCT_NAME, TARN_PROGRAMS_NSH and TARN_SETUP_EXE"
!endif
!include "${TARN_PROGRAMS_NSH}"
!include "MUI2.nsh"
!include "FileFunc.nsh"

; What the Windows shell and Apps & features know the program by.
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\tarn"
!define CLASSES_KEY "Software\Classes"
!define ARCHIVE_PROGID "tarn.archive"
!define OPEN_COMMAND '"$INSTDIR\tarn.exe" --restore "%1"'
!define SHORTCUT "$SMPROGRAMS\${TARN_PRODUCT_NAME}.lnk"
!define UNINSTALLER "uninstall.exe"
; SHChangeNotify's SHCNE_ASSOCCHANGED: Explorer picks up the new file type at once.
!define REFRESH_ASSOCIATIONS "shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)"

Name "${TARN_PRODUCT_NAME}"
OutFile "${TARN_SETUP_EXE}"
InstallDir "$LOCALAPPDATA\Programs\tarn"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
VIProductVersion "${TARN_VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${TARN_PRODUCT_NAME}"
VIAddVersionKey /LANG=0 "ProductVersion" "${TARN_VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${TARN_VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${TARN_PRODUCT_NAME} 安装程序"
VIAddVersionKey /LANG=0 "LegalCopyright" "© tarn 的开发者"

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\tarn.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "SimpChinese"

Section "tarn"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  !insertmacro TARN_INSTALL_PROGRAMS
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "${SHORTCUT}" "$INSTDIR\tarn.exe" "" "$INSTDIR\tarn.exe" 0

  ; Opening a .tarn file opens the restore panel with that archive chosen.
  WriteRegStr HKCU "${CLASSES_KEY}\.tarn" "" "${ARCHIVE_PROGID}"
  WriteRegStr HKCU "${CLASSES_KEY}\${ARCHIVE_PROGID}" "" "SketchUp 环境备份"
  WriteRegStr HKCU "${CLASSES_KEY}\${ARCHIVE_PROGID}\DefaultIcon" "" "$INSTDIR\tarn.exe,0"
  WriteRegStr HKCU "${CLASSES_KEY}\${ARCHIVE_PROGID}\shell\open\command" "" '${OPEN_COMMAND}'
  System::Call "${REFRESH_ASSOCIATIONS}"

  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${TARN_PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${TARN_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\tarn.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Only what the installer put there goes: the user's archives, wherever they are, and the
; window's browser profile below %LOCALAPPDATA%\tarn (the user's settings) stay.
Section "Uninstall"
  SetShellVarContext current
  !insertmacro TARN_DELETE_PROGRAMS
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only when empty: a folder the user chose may hold files of their own.
  RMDir "$INSTDIR"
  Delete "${SHORTCUT}"

  ; The file type goes only while it is still this program's: another program may have taken
  ; .tarn over since, and its keys are not ours to delete.
  ReadRegStr $0 HKCU "${CLASSES_KEY}\${ARCHIVE_PROGID}\shell\open\command" ""
  StrCmp $0 '${OPEN_COMMAND}' 0 progid_done
    DeleteRegKey HKCU "${CLASSES_KEY}\${ARCHIVE_PROGID}"
  progid_done:
  ReadRegStr $0 HKCU "${CLASSES_KEY}\.tarn" ""
  StrCmp $0 "${ARCHIVE_PROGID}" 0 extension_done
    ReadRegStr $1 HKCU "${CLASSES_KEY}\${ARCHIVE_PROGID}" ""
    StrCmp $1 "" 0 extension_done
      DeleteRegKey HKCU "${CLASSES_KEY}\.tarn"
  extension_done:
  System::Call "${REFRESH_ASSOCIATIONS}"

  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

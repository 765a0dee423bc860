; The Windows installer: a per-user install (no administrator rights) into the user's local
; programs folder, the "vantrope" link scheme registered for that user, a Start-menu shortcut and an
; entry in the user's installed programs. Built by makensis (packaging/windows/installer.cmake),
; which passes what the build knows:
;   VERSION        product version, e.g. 0.1.0
;   PROGRAM        vantrope.exe to ship
;   LOADER         WebView2Loader.dll to ship beside it
;   ICON           the program's .ico
;   WEBVIEW2_URL   download address of the WebView2 runtime, the one the program itself names
;   OUTFILE        the installer to write
;   SIGN           optional: a program that signs the file it is given in place
;
; Command line: /S silent; /D=<folder> install folder (last, unquoted, as NSIS wants it).
; The uninstaller takes /S and /REMOVEDATA, which also deletes the browsing data (sign-in, cookies
; and storage of the web application) that the program's web view keeps.

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

; The uninstaller is signed as makensis writes it, before it is packed into the installer; the
; installer once it is written. https://nsis.sourceforge.io/Reference/!uninstfinalize
!ifdef SIGN
  !uninstfinalize '"${SIGN}" "%1"' = 0
  !finalize '"${SIGN}" "%1"' = 0
!endif

!define PRODUCT "Vantrope"
!define PUBLISHER "vantrope"
!define APP_ID "app.vantrope.desktop"
!define SCHEME "vantrope"
!define EXE "vantrope.exe"
!define UNINSTALLER "uninstall.exe"
!define SCHEME_KEY "Software\Classes\${SCHEME}"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; Where the program's web view keeps its browsing data: the local application-data folder joined
; with the application identifier.
!define DATA_DIR "$LOCALAPPDATA\${APP_ID}"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

Name "${PRODUCT}"
OutFile "${OUTFILE}"
; A reinstall goes where the last install went.
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Stops while the program runs from the folder: Windows keeps a running program's file open, so
; replacing or deleting files then would leave a mix of old and new, or half the program behind.
; The check comes before anything is written or deleted; an abort ends a silent run with status 2.
!macro REQUIRE_NOT_RUNNING UN
Function ${UN}RequireNotRunning
  ${IfNot} ${FileExists} "$INSTDIR\${EXE}"
    Return
  ${EndIf}
  retry:
  ClearErrors
  FileOpen $0 "$INSTDIR\${EXE}" a
  ${IfNot} ${Errors}
    FileClose $0
    Return
  ${EndIf}
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
    "${PRODUCT} is running. Close every ${PRODUCT} window, then choose Retry." \
    /SD IDCANCEL IDRETRY retry
  Abort "${PRODUCT} is running from $INSTDIR; nothing was changed."
FunctionEnd
!macroend
!insertmacro REQUIRE_NOT_RUNNING ""
!insertmacro REQUIRE_NOT_RUNNING "un."

; Tells the user when no WebView2 runtime is available to them, asking the loader that ships with
; the program, the same way the program does at start; the install goes on either way, and the
; program shows its own notice when started without one.
Function CheckWebView2Runtime
  System::Call 'kernel32::LoadLibraryW(w "$INSTDIR\WebView2Loader.dll") p .r2'
  StrCpy $3 0
  ${If} $2 P<> 0
    System::Call 'kernel32::GetProcAddress(p r2, m "GetAvailableCoreWebView2BrowserVersionString") p .r4'
    ${If} $4 P<> 0
      System::Call '::$4(p 0, *p 0 r1) i .r0'
      ${If} $0 = 0
      ${AndIf} $1 P<> 0
        ; Some loader versions answer success with an empty version when nothing is installed.
        System::Call '*$1(&i2 .r3)'
        System::Call 'ole32::CoTaskMemFree(p r1)'
      ${EndIf}
    ${EndIf}
    System::Call 'kernel32::FreeLibrary(p r2)'
  ${EndIf}
  ${If} $3 <> 0
    DetailPrint "WebView2 runtime found."
    Return
  ${EndIf}
  DetailPrint "No WebView2 runtime is available to this user; ${PRODUCT} needs it: ${WEBVIEW2_URL}"
  MessageBox MB_OK|MB_ICONINFORMATION \
    "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed for this \
    user.$\n$\nDownload it from ${WEBVIEW2_URL}$\n$\n${PRODUCT} is installed and starts once the \
    runtime is there." /SD IDOK
FunctionEnd

Section "${PRODUCT}" SecProgram
  SectionIn RO
  Call RequireNotRunning

  SetOutPath "$INSTDIR"
  File "/oname=${EXE}" "${PROGRAM}"
  File "/oname=WebView2Loader.dll" "${LOADER}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ; Links of the scheme open with this program, for this user.
  WriteRegStr HKCU "${SCHEME_KEY}" "" "URL:${PRODUCT}"
  WriteRegStr HKCU "${SCHEME_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${SCHEME_KEY}\DefaultIcon" "" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${SCHEME_KEY}\shell\open\command" "" '"$INSTDIR\${EXE}" "%1"'

  CreateShortcut "${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  Call CheckWebView2Runtime
SectionEnd

Section "un.${PRODUCT}" SecUnProgram
  SectionIn RO
  Call un.RequireNotRunning

  Delete "${SHORTCUT}"

  ; The scheme goes only while it still opens this program: another program may have taken it over.
  ReadRegStr $0 HKCU "${SCHEME_KEY}\shell\open\command" ""
  ${If} $0 == '"$INSTDIR\${EXE}" "%1"'
    DeleteRegKey HKCU "${SCHEME_KEY}"
  ${EndIf}

  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  Delete "$INSTDIR\${EXE}"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Not /r: whatever else the user put in the folder stays, and so does the folder then. The
  ; user's programs folder goes too when the install made it and nothing else is in it.
  RMDir "$INSTDIR"
  RMDir "$LOCALAPPDATA\Programs"
SectionEnd

Section /o "un.Browsing data and sign-in" SecUnData
  RMDir /r "${DATA_DIR}"
SectionEnd

Function un.onInit
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecUnData}
  ${EndIf}
FunctionEnd

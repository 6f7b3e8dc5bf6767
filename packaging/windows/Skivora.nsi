; The Windows setup program: Skivora for the current user alone, without administrator
; rights, in %LOCALAPPDATA%\Programs\Skivora. The build names everything it brings:
;
;   makensis -DSKIVORA_VERSION=1.3.1 -DSKIVORA_PROGRAM=<build>/setup/Skivora.exe
;            -DSKIVORA_ICON=src/ui/win32/Skivora.ico -DSKIVORA_OUTPUT=<build>/SkivoraSetup.exe
;            packaging/windows/Skivora.nsi
;
; The setup program's switches:
;   /S          install without asking anything
;   /STARTUP    also start Skivora at sign-in (off unless asked for, or kept on when the
;               installation being replaced had it)
;   /D=FOLDER   install into FOLDER; it must come last and without quotes
; Uninstall.exe takes /S too. Exit codes: 0 done, 1 cancelled by the user, 2 stopped
; (Skivora was running, or a file could not be written or removed).
;
; There is no Desktop shortcut, not even as a choice: Skivora moves every new item off
; the Desktop, its own shortcut included.

!ifndef SKIVORA_VERSION | SKIVORA_PROGRAM | SKIVORA_ICON | SKIVORA_OUTPUT
    !error "Define SKIVORA_VERSION, SKIVORA_PROGRAM, SKIVORA_ICON and SKIVORA_OUTPUT (the build does)"
!endif

Unicode true
; The program is 64-bit and so is the setup: a 32-bit setup would see the registry and the
; system folders through the WOW64 redirection, and a 64-bit one does not even start on a
; 32-bit Windows, where the program could not run either.
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma
; A file that cannot be written stops the setup; it is never skipped in silence.
AllowSkipFiles off

!include FileFunc.nsh
!include LogicLib.nsh
!include MUI2.nsh
!include Sections.nsh

!define PRODUCT "Skivora"
!define PUBLISHER "Skivora developers"
!define PROGRAM_FILE "Skivora.exe"
!define UNINSTALLER_FILE "Uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Skivora"
; The Start-menu and sign-in entries carry the program's name; the uninstaller removes
; exactly these.
!define SHORTCUT_FILE "Skivora.lnk"

Name "${PRODUCT}"
OutFile "${SKIVORA_OUTPUT}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; Installing again goes where the last installation went.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${SKIVORA_VERSION}"

VIProductVersion "${SKIVORA_VERSION}.0"
VIFileVersion "${SKIVORA_VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${SKIVORA_VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductVersion" "${SKIVORA_VERSION}.0"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) 2025 The Skivora developers"

!define MUI_ICON "${SKIVORA_ICON}"
!define MUI_UNICON "${SKIVORA_ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM_FILE}"
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT} now"

!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Whether Skivora runs, by its window: a top-level window captioned "Skivora" whose
; process is a Skivora.exe. The caption alone is not enough, because Explorer captions a
; window with the folder it shows, and the default target folder is called Skivora too.
; A window whose process cannot be asked counts as the program's. Pushes 1 or 0.
!macro SKIVORA_FIND_RUNNING un
Function ${un}FindRunning
    Push $0
    Push $1
    Push $2
    Push $3
    Push $4
    StrCpy $0 0
    StrCpy $4 0
    ${Do}
        System::Call "user32::FindWindowExW(p 0, p r0, p 0, w '${PRODUCT}') p .r0"
        ${If} $0 P= 0
            ${Break}
        ${EndIf}
        System::Call "user32::GetWindowThreadProcessId(p r0, *i 0 r1)"
        ; PROCESS_QUERY_LIMITED_INFORMATION
        System::Call "kernel32::OpenProcess(i 0x1000, i 0, i r1) p .r2"
        ${If} $2 P= 0
            StrCpy $4 1
            ${Break}
        ${EndIf}
        StrCpy $3 ${NSIS_MAX_STRLEN}
        System::Call "kernel32::QueryFullProcessImageNameW(p r2, i 0, w .r1, *i r3) i .r3"
        System::Call "kernel32::CloseHandle(p r2)"
        ${If} $3 = 0
            StrCpy $4 1
            ${Break}
        ${EndIf}
        ${GetFileName} $1 $1
        ; StrCmp ignores case, as file names on Windows do.
        ${If} $1 == "${PROGRAM_FILE}"
            StrCpy $4 1
            ${Break}
        ${EndIf}
    ${Loop}
    StrCpy $0 $4
    Pop $4
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; Asks the user to exit Skivora until it has gone; Cancel, or any silent run that finds
; it, stops the setup before it has changed anything.
Function ${un}WaitUntilClosed
    Push $0
    ${Do}
        Call ${un}FindRunning
        Pop $0
        ${If} $0 = 0
            ${Break}
        ${EndIf}
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION \
            "${PRODUCT} is running. Exit it from its icon in the notification area, then choose Retry." \
            /SD IDCANCEL IDRETRY retry
        SetErrorLevel 2
        Abort "${PRODUCT} is running; nothing was changed."
      retry:
    ${Loop}
    Pop $0
FunctionEnd
!macroend
!insertmacro SKIVORA_FIND_RUNNING ""
!insertmacro SKIVORA_FIND_RUNNING "un."

Section "${PRODUCT}" SecProgram
    SectionIn RO
    Call WaitUntilClosed
    SetOutPath "$INSTDIR"
    File "/oname=${PROGRAM_FILE}" "${SKIVORA_PROGRAM}"
    WriteUninstaller "$INSTDIR\${UNINSTALLER_FILE}"
    CreateDirectory "$SMPROGRAMS"
    CreateShortcut "$SMPROGRAMS\${SHORTCUT_FILE}" "$INSTDIR\${PROGRAM_FILE}" "" \
        "$INSTDIR\${PROGRAM_FILE}" 0

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${SKIVORA_VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM_FILE},0"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER_FILE}"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER_FILE}" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Start at sign-in" SecStartup
    CreateDirectory "$SMSTARTUP"
    CreateShortcut "$SMSTARTUP\${SHORTCUT_FILE}" "$INSTDIR\${PROGRAM_FILE}" "" \
        "$INSTDIR\${PROGRAM_FILE}" 0
SectionEnd

; The entry is the setting: an installation without it takes away the one that an earlier
; installation made.
Section "-StartupOff"
    ${IfNot} ${SectionIsSelected} ${SecStartup}
        Delete "$SMSTARTUP\${SHORTCUT_FILE}"
    ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
    !insertmacro MUI_DESCRIPTION_TEXT ${SecProgram} "The program and its Start-menu entry."
    !insertmacro MUI_DESCRIPTION_TEXT ${SecStartup} \
        "Start ${PRODUCT} when you sign in to Windows."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

; The current user's folders, and the registry's 64-bit view, which a 64-bit setup has
; anyway; both stated, so that no later change of the stub moves where things go.
Function .onInit
    SetShellVarContext current
    SetRegView 64
    ; Installing again keeps the sign-in entry that the user had.
    ${If} ${FileExists} "$SMSTARTUP\${SHORTCUT_FILE}"
        !insertmacro SelectSection ${SecStartup}
    ${EndIf}
    ${GetParameters} $0
    ClearErrors
    ${GetOptions} $0 "/STARTUP" $1
    ${IfNot} ${Errors}
        !insertmacro SelectSection ${SecStartup}
    ${EndIf}
FunctionEnd

Function un.onInit
    SetShellVarContext current
    SetRegView 64
FunctionEnd

; Removes what the setup made and nothing else: the settings and the log in
; %LOCALAPPDATA%\Skivora are the user's. The program goes first, so that a program that
; cannot be removed stops the uninstaller before anything else is gone.
Section "Uninstall"
    Call un.WaitUntilClosed
    ClearErrors
    Delete "$INSTDIR\${PROGRAM_FILE}"
    ${If} ${Errors}
        MessageBox MB_OK|MB_ICONSTOP "$INSTDIR\${PROGRAM_FILE} could not be removed." /SD IDOK
        SetErrorLevel 2
        Abort "Nothing was removed."
    ${EndIf}
    Delete "$SMPROGRAMS\${SHORTCUT_FILE}"
    Delete "$SMSTARTUP\${SHORTCUT_FILE}"
    Delete "$INSTDIR\${UNINSTALLER_FILE}"
    ; Without /r: a folder that holds anything the setup did not put there stays.
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

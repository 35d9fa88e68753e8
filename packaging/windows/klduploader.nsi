; The Windows installer of KLDUploader, built on Linux by makensis
; (scripts/build-windows-installer) with:
;   -DVERSION=<project version>  -DEXE=<klduploader.exe>  -DOUTFILE=<installer>
;   -DPACKAGING=<this folder>
;
; The installer copies klduploader.exe into Program Files, lays out the
; configuration from klduploader.config.template (unless one is there from an
; earlier install), creates the outbox and sent folders, registers the
; service with "klduploader.exe /INSTALL" and starts it. Server URL and
; account come from a page, or for a silent install (/S) from the switches
;   /SERVERURL=<url> /USERNAME=<name> /PASSWORD=<password>
; The uninstaller stops the service, runs "klduploader.exe /UNINSTALL" and
; removes the program; the configuration, the logs and the dictations stay
; unless the page's option or the switch /PURGE asks to remove them too.

!ifndef VERSION | EXE | OUTFILE | PACKAGING
  !error "define VERSION, EXE, OUTFILE and PACKAGING (scripts/build-windows-installer does)"
!endif

; A 64-bit installer for the 64-bit program: it sees the 64-bit Program
; Files, system folder and registry without redirection.
Target amd64-unicode
ManifestSupportedOS all
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include nsDialogs.nsh
!include FileFunc.nsh
!include WordFunc.nsh

!define SERVICE "KLDUploader"
!define PROGRAM "klduploader.exe"
!define CONFIG "klduploader.exe.config"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KLDUploader"
!define SERVICE_KEY "SYSTEM\CurrentControlSet\Services\KLDUploader"

Name "KLDUploader ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\KLDUploader"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "KLDUploader"
VIAddVersionKey "FileDescription" "KLDUploader setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "KLDUploader"
VIAddVersionKey "LegalCopyright" "The KLDUploader developers"

Var ServerUrl
Var UserName
Var Password
Var ServerUrlField
Var UserNameField
Var PasswordField

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
Page custom AccountPage AccountPageLeave
!insertmacro MUI_PAGE_INSTFILES

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; ---------------------------------------------------------------------------
; Shared helpers

; The value of a switch /NAME=value on the command line, or "". The value
; runs up to the next " /" (a URL keeps its slashes); quotes around it are
; removed.
!macro SwitchValue NAME RESULT
  ${GetParameters} $R9
  ClearErrors
  ${WordFind2X} " $R9 /" " /${NAME}=" " /" "E+1" ${RESULT}
  ${If} ${Errors}
    StrCpy ${RESULT} ""
  ${EndIf}
  StrCpy $R8 ${RESULT} 1
  StrCpy $R7 ${RESULT} "" -1
  ${If} $R8 == '"'
  ${AndIf} $R7 == '"'
    StrCpy ${RESULT} ${RESULT} -1 1
  ${EndIf}
!macroend

; Stops the service when it is registered; net waits until it has stopped.
!macro StopService
  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
  ${If} $0 != ""
    DetailPrint "Stopping the service ${SERVICE}"
    nsExec::ExecToLog '"$SYSDIR\net.exe" stop ${SERVICE}'
    Pop $0
  ${EndIf}
!macroend

; ---------------------------------------------------------------------------
; Installer

Function .onInit
  SetRegView 64
  !insertmacro SwitchValue "SERVERURL" $ServerUrl
  !insertmacro SwitchValue "USERNAME" $UserName
  !insertmacro SwitchValue "PASSWORD" $Password
FunctionEnd

; Asked only when no configuration is there yet: an upgrade keeps it.
Function AccountPage
  ${If} ${FileExists} "$INSTDIR\${CONFIG}"
    Abort
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "Server and account" "The transcription server this computer uploads dictations to."
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 12u "Server URL (for example https://transcription.example.org/app/):"
  ${NSD_CreateText} 0 13u 100% 12u "$ServerUrl"
  Pop $ServerUrlField
  ${NSD_CreateLabel} 0 34u 100% 12u "User name:"
  ${NSD_CreateText} 0 47u 100% 12u "$UserName"
  Pop $UserNameField
  ${NSD_CreateLabel} 0 68u 100% 12u "Password:"
  ${NSD_CreatePassword} 0 81u 100% 12u "$Password"
  Pop $PasswordField
  nsDialogs::Show
FunctionEnd

Function AccountPageLeave
  ${NSD_GetText} $ServerUrlField $ServerUrl
  ${NSD_GetText} $UserNameField $UserName
  ${NSD_GetText} $PasswordField $Password
  ${If} $ServerUrl == ""
    MessageBox MB_OK|MB_ICONEXCLAMATION "The service does not start without a server URL."
    Abort
  ${EndIf}
FunctionEnd

; The text on the stack with the characters that XML reserves escaped.
Function XmlEscape
  Exch $0
  ${WordReplace} "$0" "&" "&amp;" "+" $0
  ${WordReplace} "$0" "<" "&lt;" "+" $0
  ${WordReplace} "$0" ">" "&gt;" "+" $0
  ${WordReplace} "$0" '"' "&quot;" "+" $0
  Exch $0
FunctionEnd

; Writes the configuration from the template, each placeholder replaced by
; its value. The file holds the password: only the system and the
; administrators may read it.
Function WriteConfiguration
  Push $ServerUrl
  Call XmlEscape
  Pop $R1
  Push $UserName
  Call XmlEscape
  Pop $R2
  Push $Password
  Call XmlEscape
  Pop $R3
  FileOpen $4 "$PLUGINSDIR\config.template" r
  FileOpen $5 "$INSTDIR\${CONFIG}" w
  ${Do}
    ClearErrors
    FileRead $4 $6
    ${If} ${Errors}
      ${ExitDo}
    ${EndIf}
    ${WordReplace} "$6" "@SERVERURL@" "$R1" "+" $6
    ${WordReplace} "$6" "@USERNAME@" "$R2" "+" $6
    ${WordReplace} "$6" "@PASSWORD@" "$R3" "+" $6
    FileWrite $5 "$6"
  ${Loop}
  FileClose $4
  FileClose $5
  nsExec::ExecToLog '"$SYSDIR\icacls.exe" "$INSTDIR\${CONFIG}" /inheritance:r /grant:r *S-1-5-18:F *S-1-5-32-544:F'
  Pop $0
FunctionEnd

Section "KLDUploader" SecProgram
  SectionIn RO
  !insertmacro StopService

  SetOutPath "$INSTDIR"
  File "/oname=${PROGRAM}" "${EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  ${If} ${FileExists} "$INSTDIR\${CONFIG}"
    DetailPrint "Keeping the configuration $INSTDIR\${CONFIG}"
  ${Else}
    InitPluginsDir
    File "/oname=$PLUGINSDIR\config.template" "${PACKAGING}\klduploader.config.template"
    Call WriteConfiguration
    DetailPrint "Configuration written: $INSTDIR\${CONFIG}"
  ${EndIf}
  CreateDirectory "$INSTDIR\OutBox"
  CreateDirectory "$INSTDIR\SentFiles"
  CreateDirectory "$INSTDIR\logs"

  ; Programs and Features
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "KLDUploader"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "KLDUploader"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/M=${PROGRAM} /S=0K /G=0" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" "$0"

  ; The service: registered once (an upgrade keeps the registration), then
  ; started.
  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
  ${If} $0 == ""
    DetailPrint "Registering the service ${SERVICE}"
    nsExec::ExecToLog '"$INSTDIR\${PROGRAM}" /INSTALL'
    Pop $0
    ${If} $0 != 0
      DetailPrint "The service could not be registered (exit status $0)"
      SetErrorLevel 2
      Abort "The service could not be registered."
    ${EndIf}
  ${EndIf}
  DetailPrint "Starting the service ${SERVICE}"
  ; A service registered a moment after an earlier one of its name was
  ; removed may not start at the first request (seen under Wine: stopped,
  ; without a log line): asked three times, a second apart.
  StrCpy $1 0
  ${Do}
    nsExec::ExecToLog '"$SYSDIR\net.exe" start ${SERVICE}'
    Pop $0
    ${If} $0 == 0
    ${OrIf} $1 >= 2
      ${ExitDo}
    ${EndIf}
    Sleep 1000
    IntOp $1 $1 + 1
  ${Loop}
  ${If} $0 != 0
    DetailPrint "The service did not start; $\"$INSTDIR\${PROGRAM}$\" /CHECK says why."
  ${EndIf}
SectionEnd

; ---------------------------------------------------------------------------
; Uninstaller

Section "un.KLDUploader" UnSecProgram
  SectionIn RO
  !insertmacro StopService
  ReadRegStr $0 HKLM "${SERVICE_KEY}" "ImagePath"
  ${If} $0 != ""
    DetailPrint "Removing the service ${SERVICE}"
    nsExec::ExecToLog '"$INSTDIR\${PROGRAM}" /UNINSTALL'
    Pop $0
  ${EndIf}
  ; The service's process can still be ending after it reported its stop,
  ; and its program cannot be deleted until it has: tried for ten seconds.
  StrCpy $1 0
  ${Do}
    Delete "$INSTDIR\${PROGRAM}"
    ${IfNot} ${FileExists} "$INSTDIR\${PROGRAM}"
    ${OrIf} $1 >= 50
      ${ExitDo}
    ${EndIf}
    Sleep 200
    IntOp $1 $1 + 1
  ${Loop}
  Delete "$INSTDIR\${UNINSTALLER}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd

; Not selected unless asked for (/PURGE in a silent uninstall).
Section /o "un.Configuration, logs and dictations" UnSecData
  DetailPrint "Removing the configuration, the logs and the dictations"
  Delete "$INSTDIR\${CONFIG}"
  RMDir /r "$INSTDIR\logs"
  RMDir /r "$INSTDIR\OutBox"
  RMDir /r "$INSTDIR\SentFiles"
SectionEnd

Section "-un.Folder"
  ; Removed only when nothing is left in it.
  RMDir "$INSTDIR"
SectionEnd

; /PURGE selects the removal of the configuration, logs and dictations.
Function un.onInit
  SetRegView 64
  ${GetParameters} $R9
  ClearErrors
  ${GetOptions} $R9 "/PURGE" $0
  ${IfNot} ${Errors}
    SectionSetFlags ${UnSecData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

LangString DESC_UnSecData ${LANG_ENGLISH} "Also remove the configuration, the session logs and error reports, and every dictation in the outbox and the sent folder."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecData} $(DESC_UnSecData)
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END

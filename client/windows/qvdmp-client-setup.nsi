; The installer of qvdmp-client.dll, the Windows Remote Desktop client's
; addin for the drive-mapping channel: the DLL under Program Files, its
; registration as the client's addin "QVDMP" for all users (HKLM, the
; default) or for the user who installs (/CURRENTUSER), and an uninstaller
; that removes the DLL and both registrations. The users' share settings and
; credentials stay. Silent with /S. Built by scripts/build-windows.sh:
;
;   makensis -DDLL=path\qvdmp-client.dll -DOUTFILE=qvdmp-client-setup.exe -DVERSION=x.y.z qvdmp-client-setup.nsi

; A 64-bit installer: the DLL is for the 64-bit client, which only 64-bit Windows has.
Target amd64-unicode
!include "FileFunc.nsh"
!include "LogicLib.nsh"

!ifndef DLL
  !error "give -DDLL=path\qvdmp-client.dll"
!endif
!ifndef OUTFILE
  !error "give -DOUTFILE=qvdmp-client-setup.exe"
!endif
!ifndef VERSION
  !error "give -DVERSION=x.y.z"
!endif

!define ADDIN_KEY "Software\Microsoft\Terminal Server Client\Default\AddIns\QVDMP"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvane Velgrade Client"

Name "Quorvane Velgrade Client ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Quorvane\Velgrade Client"
RequestExecutionLevel admin
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Var Scope  ; "all users" or "current user"

Function .onInit
  SetRegView 64
  StrCpy $Scope "all users"
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/CURRENTUSER" $1
  ${IfNot} ${Errors}
    StrCpy $Scope "current user"
  ${EndIf}
FunctionEnd

Section "Install"
  SetOutPath "$INSTDIR"
  File "/oname=qvdmp-client.dll" "${DLL}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ${If} $Scope == "current user"
    WriteRegStr HKCU "${ADDIN_KEY}" "Name" "$INSTDIR\qvdmp-client.dll"
  ${Else}
    WriteRegStr HKLM "${ADDIN_KEY}" "Name" "$INSTDIR\qvdmp-client.dll"
  ${EndIf}
  DetailPrint "Registered for $Scope: $INSTDIR\qvdmp-client.dll"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Quorvane Velgrade Client (qvdmp-client.dll)"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Quorvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Function un.onInit
  SetRegView 64
FunctionEnd

Section "Uninstall"
  DeleteRegKey HKLM "${ADDIN_KEY}"
  DeleteRegKey HKCU "${ADDIN_KEY}"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  Delete "$INSTDIR\qvdmp-client.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$INSTDIR\.."
SectionEnd

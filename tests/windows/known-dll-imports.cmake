# The loader resolves an executable's imports before its first line runs,
# looking in the executable's folder first for every library that is not one
# of Windows' KnownDLLs (HKLM\SYSTEM\CurrentControlSet\Control\Session
# Manager\KnownDLLs, as Windows 10 and 11 list them). The elevated launcher
# imports only those; the rest it delay-loads from the system folder.
#   cmake -DOBJDUMP=... -DEXE=... -P known-dll-imports.cmake
cmake_minimum_required(VERSION 3.25)
set(known ADVAPI32 CLBCATQ COMBASE COMDLG32 COML2 DIFXAPI GDI32 GDIPLUS IMAGEHLP IMM32 KERNEL32 MSCTF
  MSVCRT NORMALIZ NSI OLE32 OLEAUT32 PSAPI RPCRT4 SECHOST SETUPAPI SHCORE SHELL32 SHLWAPI USER32
  WLDAP32 WS2_32)
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "cannot read ${EXE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" names "${dump}")
if(NOT names)
  message(FATAL_ERROR "no imports found in ${EXE}")
endif()
set(unknown)
foreach(entry IN LISTS names)
  string(REGEX REPLACE "^DLL Name: ([^.]+)\\.[dD][lL][lL].*$" "\\1" name "${entry}")
  string(TOUPPER "${name}" name)
  if(NOT name IN_LIST known)
    list(APPEND unknown ${name})
  endif()
endforeach()
if(unknown)
  message(FATAL_ERROR "imported at load time, but not KnownDLLs: ${unknown}")
endif()
message(STATUS "every load-time import is a KnownDLL: ${names}")

# System libraries that are not among Windows' KnownDLLs (bcrypt, crypt32,
# winhttp, dwmapi). Imported the usual way, the loader resolves them before
# the program's first line runs, looking in the executable's folder first,
# where a library planted beside an elevated launcher would be loaded with
# its rights. Delay-loaded, each is loaded at its first call, after
# wWinMain has limited library loading to the system folder.
#
# hm_delay_import(<var> <name>...) sets <var> to the delay-load import
# libraries of lib<name>.a, made once at configure time with the
# toolchain's nm and dlltool from the toolchain's own import libraries.
find_program(HM_MINGW_NM x86_64-w64-mingw32-nm REQUIRED)
find_program(HM_MINGW_DLLTOOL x86_64-w64-mingw32-dlltool REQUIRED)

function(hm_delay_import out_var)
  set(libs)
  set(dir ${CMAKE_BINARY_DIR}/delay-load)
  file(MAKE_DIRECTORY ${dir})
  foreach(name IN LISTS ARGN)
    find_library(HM_IMPLIB_${name} NAMES lib${name}.a REQUIRED)
    set(lib ${dir}/lib${name}-delay.a)
    if(NOT EXISTS ${lib} OR HM_IMPLIB_${name} IS_NEWER_THAN ${lib})
      execute_process(COMMAND ${HM_MINGW_NM} ${HM_IMPLIB_${name}}
        OUTPUT_VARIABLE symbols RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "cannot read ${HM_IMPLIB_${name}}")
      endif()
      string(REGEX MATCHALL "I __imp_[A-Za-z0-9_@?$]+" imports "${symbols}")
      list(TRANSFORM imports REPLACE "^I __imp_" "")
      list(REMOVE_DUPLICATES imports)
      list(SORT imports)
      list(JOIN imports "\n" exports)
      file(WRITE ${dir}/${name}.def "LIBRARY ${name}.dll\nEXPORTS\n${exports}\n")
      execute_process(COMMAND ${HM_MINGW_DLLTOOL} --input-def ${dir}/${name}.def --dllname ${name}.dll
        --output-delaylib ${lib} RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR "cannot make the delay-load library of ${name}.dll")
      endif()
    endif()
    list(APPEND libs ${lib})
  endforeach()
  set(${out_var} ${libs} PARENT_SCOPE)
endfunction()

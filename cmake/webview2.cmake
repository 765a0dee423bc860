# The WebView2 SDK, from its NuGet package, restored into the build folder when it is missing there.
# Defines the imported target WebView2::headers (the SDK's headers), VANTROPE_WEBVIEW2_LOADER_DLL
# (the loader's path) and vantrope_copy_webview2_loader(target).
#
# The program uses the loader DLL, not WebView2LoaderStatic.lib: the static library is built by
# MSVC against its own runtime (stack cookies, control-flow guard, thread-safe statics, MSVC-mangled
# operator new), so GNU ld can't link it. WebView2Loader.dll is therefore shipped beside
# vantrope.exe, and loaded by the program only when it makes its window, never linked: a launch
# that hands over to the running instance does not map it.
#
# VANTROPE_WEBVIEW2_SDK_DIR may point at an unpacked package (the folder holding build/native) to
# skip the restore, e.g. on a Windows machine that already has it in its NuGet cache.

set(_webview2_csproj ${CMAKE_CURRENT_LIST_DIR}/../packaging/windows/webview2-sdk.csproj)
file(READ ${_webview2_csproj} _webview2_csproj_text)
string(REGEX MATCH "Include=\"Microsoft.Web.WebView2\" Version=\"\\[([0-9.]+)\\]\"" _ "${_webview2_csproj_text}")
set(VANTROPE_WEBVIEW2_VERSION ${CMAKE_MATCH_1})
if(NOT VANTROPE_WEBVIEW2_VERSION)
  message(FATAL_ERROR "no pinned Microsoft.Web.WebView2 version in ${_webview2_csproj}")
endif()

set(VANTROPE_WEBVIEW2_SDK_DIR "" CACHE PATH "Unpacked Microsoft.Web.WebView2 package; empty: restore it from NuGet")

if(VANTROPE_WEBVIEW2_SDK_DIR)
  set(_webview2_dir ${VANTROPE_WEBVIEW2_SDK_DIR})
else()
  set(_webview2_packages ${CMAKE_BINARY_DIR}/nuget/packages)
  set(_webview2_dir ${_webview2_packages}/microsoft.web.webview2/${VANTROPE_WEBVIEW2_VERSION})
  if(NOT EXISTS ${_webview2_dir}/build/native/include/WebView2.h)
    find_program(DOTNET_EXECUTABLE dotnet)
    if(DOTNET_EXECUTABLE)
      message(STATUS "Restoring Microsoft.Web.WebView2 ${VANTROPE_WEBVIEW2_VERSION} from NuGet")
      # The restore's own files (project.assets.json and the like) go to the build folder, not
      # beside the project file in the source tree.
      execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DOTNET_CLI_TELEMETRY_OPTOUT=1 DOTNET_NOLOGO=1
                DOTNET_SKIP_FIRST_TIME_EXPERIENCE=1
                ${DOTNET_EXECUTABLE} restore ${_webview2_csproj} --packages ${_webview2_packages}
                -p:BaseIntermediateOutputPath=${CMAKE_BINARY_DIR}/nuget/obj/
                -p:MSBuildProjectExtensionsPath=${CMAKE_BINARY_DIR}/nuget/obj/
        RESULT_VARIABLE _webview2_result
        OUTPUT_VARIABLE _webview2_output
        ERROR_VARIABLE _webview2_output
        TIMEOUT 600)
      if(NOT _webview2_result EQUAL 0)
        message(FATAL_ERROR "dotnet restore of Microsoft.Web.WebView2 failed (${_webview2_result}):\n${_webview2_output}")
      endif()
    else()
      message(FATAL_ERROR "dotnet not found, so the WebView2 SDK can't be restored: run scripts/install-deps.sh --windows, or set VANTROPE_WEBVIEW2_SDK_DIR")
    endif()
  endif()
endif()

set(_webview2_native ${_webview2_dir}/build/native)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_webview2_arch x64)
else()
  set(_webview2_arch x86)
endif()

if(EXISTS ${_webview2_native}/include/WebView2.h AND EXISTS ${_webview2_native}/${_webview2_arch}/WebView2Loader.dll)
  set(_webview2_includes ${_webview2_native}/include)
  # WebView2.h includes "EventToken.h", which mingw-w64 spells in lower case; a case-sensitive file
  # system needs the other spelling.
  include(CheckIncludeFileCXX)
  check_include_file_cxx(EventToken.h VANTROPE_HAVE_EVENTTOKEN_H)
  if(NOT VANTROPE_HAVE_EVENTTOKEN_H)
    set(_webview2_compat ${CMAKE_BINARY_DIR}/webview2-compat)
    file(WRITE ${_webview2_compat}/EventToken.h "#pragma once\n#include <eventtoken.h>\n")
    list(APPEND _webview2_includes ${_webview2_compat})
  endif()

  set(VANTROPE_WEBVIEW2_LOADER_DLL ${_webview2_native}/${_webview2_arch}/WebView2Loader.dll)
  add_library(WebView2::headers INTERFACE IMPORTED GLOBAL)
  set_target_properties(WebView2::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${_webview2_includes}"
    # The SDK's headers are not warning-clean under GCC; they are not our code.
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${_webview2_includes}")
  message(STATUS "WebView2 SDK ${VANTROPE_WEBVIEW2_VERSION}: ${_webview2_dir}")
else()
  message(FATAL_ERROR "no WebView2 SDK (WebView2.h and the ${_webview2_arch} WebView2Loader.dll) under ${_webview2_native}")
endif()

# Puts WebView2Loader.dll beside the target's executable, where the system's DLL search finds it first.
function(vantrope_copy_webview2_loader target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VANTROPE_WEBVIEW2_LOADER_DLL} $<TARGET_FILE_DIR:${target}>
    VERBATIM)
endfunction()

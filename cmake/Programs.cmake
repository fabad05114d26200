# The programs of the suite, each declared once, in the top CMakeLists.txt:
#
#   zezur_program(NAME FOLDER folder [NET_RAW] [STATIC_RUNTIME]
#                 [MAN page...] [COMPLETION kind])
#
# FOLDER holds the CMakeLists.txt that makes the executable NAME (and
# whatever libraries of its own it is made of). The declaration gives it:
#   - the one version (ZEZUR_VERSION, from project());
#   - the hardening flags of dpkg-buildflags, to it, to the libraries of
#     its folder and to lib/, as a Debian package build would;
#   - its installation in bin/, and its manual pages (man/CMakeLists.txt
#     compresses and installs them);
#   - NET_RAW: the capability cap_net_raw, which the package's postinst
#     grants it for IPX on Ethernet;
#   - STATIC_RUNTIME: the C++ runtime linked in, and only what it calls;
#   - COMPLETION: its bash completion, one of the kinds of
#     completion/zezur-tools.bash.in (box, address, config, options).
# zezur_programs_done(), once all are declared, writes the lists that the
# scripts read from a build (programs, programs-net-raw: a name a line)
# and the completion file, and applies the hardening.

define_property(GLOBAL PROPERTY ZEZUR_PROGRAMS BRIEF_DOCS "the programs, in their order")
set_property(GLOBAL PROPERTY ZEZUR_PROGRAMS "")
set_property(GLOBAL PROPERTY ZEZUR_NET_RAW_PROGRAMS "")
set_property(GLOBAL PROPERTY ZEZUR_PROGRAM_FOLDERS "")
set_property(GLOBAL PROPERTY ZEZUR_PROGRAM_MAN_PAGES "")
set_property(GLOBAL PROPERTY ZEZUR_COMPLETIONS "")

# zezur_install_default(FILE NAME): a service's settings file FILE (of the
# calling folder) installed as default/NAME where GNUInstallDirs puts /etc:
# /etc for the prefix /usr (the package's), etc/ under any other prefix.
function(zezur_install_default file name)
  install(CODE "
    if(CMAKE_INSTALL_PREFIX MATCHES \"^(.*)/usr/?$\")
      set(etc \"\${CMAKE_MATCH_1}/etc\")
    else()
      set(etc \"\${CMAKE_INSTALL_PREFIX}/etc\")
    endif()
    file(INSTALL \"${CMAKE_CURRENT_SOURCE_DIR}/${file}\"
         DESTINATION \"\${etc}/default\" RENAME ${name})
  ")
endfunction()

function(zezur_program name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NET_RAW;STATIC_RUNTIME" "FOLDER;COMPLETION" "MAN")
  if(NOT arg_FOLDER OR arg_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zezur_program(${name}): FOLDER is needed; not understood: ${arg_UNPARSED_ARGUMENTS}")
  endif()
  add_subdirectory(${arg_FOLDER})
  if(NOT TARGET ${name})
    message(FATAL_ERROR "zezur_program(${name}): ${arg_FOLDER} makes no target ${name}")
  endif()
  target_link_libraries(${name} PRIVATE zezur_version)
  install(TARGETS ${name} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  set_property(GLOBAL APPEND PROPERTY ZEZUR_PROGRAMS ${name})
  set_property(GLOBAL APPEND PROPERTY ZEZUR_PROGRAM_FOLDERS ${arg_FOLDER})
  set_property(GLOBAL APPEND PROPERTY ZEZUR_PROGRAM_MAN_PAGES ${arg_MAN})
  if(arg_NET_RAW)
    set_property(GLOBAL APPEND PROPERTY ZEZUR_NET_RAW_PROGRAMS ${name})
  endif()
  if(arg_COMPLETION)
    set_property(GLOBAL APPEND PROPERTY ZEZUR_COMPLETIONS "${name} ${arg_COMPLETION}")
  endif()

  # The programs start in a millisecond or two; loading the shared C++
  # runtime alone would take about as long again, for the little of it
  # they use. They carry that little with them instead.
  # Of the runtime and the libraries only what a program calls is linked:
  # its peak memory is mostly its own file's pages, which the kernel maps
  # in many at a time as the program first touches them.
  # The runtime's terminate handler is replaced (lib/ipx/runtime), which
  # keeps its demangler out of them.
  if(arg_STATIC_RUNTIME AND ZEZUR_SANITIZE STREQUAL "")
    target_link_options(${name} PRIVATE -static-libstdc++ -static-libgcc -Wl,--as-needed
                        -Wl,--gc-sections)
    target_sources(${name} PRIVATE ${CMAKE_SOURCE_DIR}/lib/ipx/runtime/terminate.cpp)
  endif()
endfunction()

# The hardening flags of dpkg-buildflags (fortify, stack protector, relro,
# bind-now), as a Debian package build would give them; lintian checks
# them in the .deb, tests/docs/hardened in every build that has them. A
# sanitizer build keeps its own flags, and so does the clang build of the
# fuzzers.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
option(ZEZUR_HARDENING "build with the hardening flags of dpkg-buildflags" ON)
if(ZEZUR_HARDENING AND DPKG_BUILDFLAGS AND ZEZUR_SANITIZE STREQUAL ""
   AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(ZEZUR_HARDENED ON)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
              ${DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE)
    separate_arguments(value UNIX_COMMAND "${value}")
    # The build type chooses optimisation and debugging information.
    list(FILTER value EXCLUDE REGEX "^-(O[0-9s]?|g)$")
    set(zezur_${kind} ${value})
  endforeach()
else()
  set(ZEZUR_HARDENED OFF)
endif()

# Every target of dir and of the folders under it.
function(zezur_harden_folder dir)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    zezur_harden_folder(${subdir})
  endforeach()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "EXECUTABLE|LIBRARY" AND NOT type STREQUAL "INTERFACE_LIBRARY")
      target_compile_options(${target} PRIVATE ${zezur_CPPFLAGS} ${zezur_CXXFLAGS})
      if(type STREQUAL "EXECUTABLE")
        target_link_options(${target} PRIVATE ${zezur_LDFLAGS})
      endif()
    endif()
  endforeach()
endfunction()

function(zezur_programs_done)
  get_property(programs GLOBAL PROPERTY ZEZUR_PROGRAMS)
  get_property(net_raw GLOBAL PROPERTY ZEZUR_NET_RAW_PROGRAMS)
  get_property(folders GLOBAL PROPERTY ZEZUR_PROGRAM_FOLDERS)
  get_property(completions GLOBAL PROPERTY ZEZUR_COMPLETIONS)

  # The lists, a name a line, for scripts/lab-build, .ci/run and the tests.
  list(JOIN programs "\n" text)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/programs CONTENT "${text}\n")
  list(JOIN net_raw "\n" text)
  file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/programs-net-raw CONTENT "${text}\n")

  if(ZEZUR_HARDENED)
    foreach(dir lib/protocol lib/nwclient lib/ipx lib/cli ${folders})
      zezur_harden_folder(${dir})
    endforeach()
  endif()

  # bash-completion loads a command's completion from the file of its
  # name: the one file, under each name that has a completion.
  list(JOIN completions "\n" ZEZUR_COMPLETIONS)
  set(completion ${CMAKE_BINARY_DIR}/completion/zezur-tools.bash)
  configure_file(${CMAKE_SOURCE_DIR}/completion/zezur-tools.bash.in ${completion} @ONLY)
  foreach(entry ${completions})
    string(REGEX REPLACE " .*" "" command "${entry}")
    install(FILES ${completion} DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
            RENAME ${command})
  endforeach()
endfunction()

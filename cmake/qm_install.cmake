# The install step, `cmake --install <build> --prefix <dir>`: the server in <dir>/bin, and beside it, in
# <dir>/lib/quillmoor, the JavaScript engine's library, the only library the server links that no Debian package of
# the machine provides (scripts/install-deps unpacks it into the build tree). The installed executable finds it
# through a RUNPATH relative to its own folder, so the installed tree runs from wherever it is put, and without the
# checkout. The worker processes are the same executable, started through /proc/self/exe, so an installed server's
# workers are the installed executable too.
#
# The executable is installed as a plain file and its RUNPATH set in the copy, rather than as an installed target:
# for a target, CMake pads the build tree's RUNPATH with empty entries to make room for the installed one, and the
# loader reads an empty entry as the working directory, so the executable in the build tree would load libraries
# from whatever folder it was started in. The build tree's executable keeps its RUNPATH into build/deps.

set(QM_INSTALL_BIN_DIR bin)
set(QM_INSTALL_LIB_DIR lib/quillmoor)
file(RELATIVE_PATH qm_lib_from_bin /${QM_INSTALL_BIN_DIR} /${QM_INSTALL_LIB_DIR})

install(PROGRAMS $<TARGET_FILE:quillmoor> DESTINATION ${QM_INSTALL_BIN_DIR})
install(CODE "file(RPATH_SET FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${QM_INSTALL_BIN_DIR}/quillmoor\"
                        NEW_RPATH \"$ORIGIN/${qm_lib_from_bin}\")")
install(FILES ${QM_LIBNODE_ROOT}/lib/x86_64-linux-gnu/libnode.so.108 DESTINATION ${QM_INSTALL_LIB_DIR})
